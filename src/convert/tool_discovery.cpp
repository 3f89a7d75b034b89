/*
 * Resolves each conversion program to a file: a usable configured path wins, then the PATH entries
 * are tried, then the given folders. Candidates from all three sources pass through is_tool_file.
 * find_conversion_tools does this for each tool independently, so a missing program leaves only
 * its own field empty.
 */
#include "convert/tool_discovery.hpp"

#include <cstdlib>

#include "convert/search_path.hpp"
#include "framework/utf8.hpp"

namespace velmora {
namespace {

// The UTF-8 forms of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> white_space{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// Strips both ends until a full pass over the table removes nothing. One pass is not enough,
// because the table has a fixed order: in " \tx" the tab is tested before the space, so the first
// pass removes the space and the second the tab. Comparing whole UTF-8 sequences never cuts a
// valid character in half.
std::string_view trim_white_space(std::string_view text) {
    bool trimmed = true;
    while (trimmed) {
        trimmed = false;
        for (std::string_view space : white_space) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                trimmed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                trimmed = true;
            }
        }
    }
    return text;
}

// The folder and the name with one separator between them, or the bare name for an empty entry.
std::filesystem::path join(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    // "/usr/bin" and "/usr/bin/" both give "/usr/bin/pandoc". The bare name left by an empty entry
    // is looked up in the working directory, as POSIX reads an empty PATH entry.
    if (!joined.empty() && joined.back() != '/') {
        joined.push_back('/');
    }
    joined.append(name);
    return joined;
}

}  // namespace

bool is_tool_file(const std::filesystem::path& candidate) {
    // The overload with an error code returns false on failure instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(candidate, error);
}

std::optional<std::filesystem::path> configured_tool_path(const std::optional<std::string>& set) {
    if (!set) {
        return std::nullopt;
    }
    const std::filesystem::path path(trim_white_space(*set));
    // A setting of white space alone trims to an empty path and counts as not set.
    if (path.empty() || !is_tool_file(path)) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, ToolFolders folders) {
    // A PATH that is not valid UTF-8 is passed over whole, not only its bad entries.
    const char* value = std::getenv("PATH");
    // Replacing invalid bytes changes the text, so equality with the original means that PATH was
    // valid UTF-8.
    if (value != nullptr && fw::utf8_lossy(value) == value) {
        for (const std::string& entry : split_search_path(value)) {
            if (auto candidate = join(entry, name); is_tool_file(candidate)) {
                return candidate;
            }
        }
    }
    // Also reached when PATH is unset or was passed over.
    for (std::string_view folder : folders) {
        if (auto candidate = join(folder, name); is_tool_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_pdf_engine(const std::optional<std::string>& set,
                                                     ToolFolders folders) {
    if (auto configured = configured_tool_path(set)) {
        return configured;
    }
    // Each name is searched everywhere before the next one is tried, so typst in the last folder
    // beats tectonic in the first PATH entry.
    for (std::string_view engine : pdf_engine_names) {
        if (auto found = find_in_path(engine, folders)) {
            return found;
        }
    }
    return std::nullopt;
}

ConversionTools find_conversion_tools(const std::optional<std::string>& soffice_path,
                                      const std::optional<std::string>& pandoc_path,
                                      const std::optional<std::string>& pdf_engine_path,
                                      ToolFolders folders) {
    ConversionTools tools;
    tools.soffice = configured_tool_path(soffice_path);
    if (!tools.soffice) {
        tools.soffice = find_in_path("soffice", folders);
    }
    tools.pandoc = configured_tool_path(pandoc_path);
    if (!tools.pandoc) {
        tools.pandoc = find_in_path("pandoc", folders);
    }
    // No fallback is needed here, since find_pdf_engine checks the set path and searches by
    // itself.
    tools.pdf_engine = find_pdf_engine(pdf_engine_path, folders);
    return tools;
}

}  // namespace velmora
