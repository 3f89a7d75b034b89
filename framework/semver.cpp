/*
 * Parses semantic versions strictly and prints them back. parse_semver cuts the text from its end:
 * the build after the first "+", the pre-release after the first "-" of what remains, then three
 * numbers split at the dots. A piece is checked as soon as it is cut off, and a bad one rejects
 * the whole text with an error that quotes it.
 */
#include "framework/semver.hpp"

#include <charconv>

namespace fw {
namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Numeric parts allow no leading zero and must fit 64 bits.
bool parse_number(std::string_view part, std::uint64_t& out) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) {
        return false;
    }
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    // from_chars stops at the first character that is no digit, so "12a" is caught by the end
    // check; a value beyond 64 bits is caught by ec.
    return ec == std::errc{} && end == part.data() + part.size();
}

// Dot-separated identifiers, none empty; numeric ones in the pre-release carry no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty()) {
            return false;
        }
        bool all_digits = true;
        for (char c : id) {
            if (!is_identifier_char(c)) {
                return false;
            }
            all_digits = all_digits && c >= '0' && c <= '9';
        }
        // With the rule on, "01" fails while "0" and "01a" pass, the latter because it is not all
        // digits.
        if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

}  // namespace

std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        text += "-" + pre_release;
    }
    if (!build.empty()) {
        text += "+" + build;
    }
    return text;
}

result<SemVer> parse_semver(std::string_view text) {
    const error invalid{"invalid semantic version: " + std::string(text)};
    SemVer version;
    std::string_view rest = text;
    // The build has to go first because it may hold hyphens: in "1.0.0+a-b" a search for "-" would
    // otherwise cut inside it.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) {
            return invalid;
        }
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) {
            return invalid;
        }
        rest = rest.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) {
            return invalid;
        }
        if (!parse_number(rest.substr(0, dot), *parts[i])) {
            return invalid;
        }
        rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
    }
    return version;
}

}  // namespace fw
