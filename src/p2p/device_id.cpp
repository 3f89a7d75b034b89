/*
 * Keeps one identifier per data directory: the text of a file there when that is usable, otherwise
 * a value built from the clock and the process id, which it then tries to store. Reading checks
 * for valid UTF-8 before trimming, because the trimming decodes code points without checking them.
 * Any obstacle in reading leads to a new id instead of an error, and a failed store still hands
 * the new id to the caller.
 */
#include "p2p/device_id.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "framework/utf8.hpp"

namespace velmora {
namespace {

constexpr const char* file_name = "device-id";

// Unicode White_Space, as code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point that starts at `text[i]`; `text` is valid UTF-8.
char32_t decode_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (byte(0) < 0x80) {
        return byte(0);
    }
    if (byte(0) < 0xE0) {
        // For example C2 A0 gives 0x02 << 6 | 0x20 = 0xA0, the no-break space.
        return (byte(0) & 0x1FU) << 6 | (byte(1) & 0x3FU);
    }
    if (byte(0) < 0xF0) {
        return (byte(0) & 0x0FU) << 12 | (byte(1) & 0x3FU) << 6 | (byte(2) & 0x3FU);
    }
    return (byte(0) & 0x07U) << 18 | (byte(1) & 0x3FU) << 12 | (byte(2) & 0x3FU) << 6 |
           (byte(3) & 0x3FU);
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The valid UTF-8 `text` without White_Space at either end.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty() && is_white_space(decode_at(text, 0))) {
        std::size_t next = 1;
        while (next < text.size() && is_continuation(text[next])) {
            ++next;
        }
        text.remove_prefix(next);
    }
    while (!text.empty()) {
        std::size_t last = text.size() - 1;
        // Stops inside the text, as valid UTF-8 cannot begin with a continuation byte.
        while (is_continuation(text[last])) {
            --last;
        }
        if (!is_white_space(decode_at(text, last))) {
            break;
        }
        text = text.substr(0, last);
    }
    return text;
}

std::optional<std::string> read_id(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file puts nothing into the stream, so the text stays empty and is turned away by
    // the blank check below.
    content << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    const std::string text = content.str();
    // Text that the conversion would alter is refused; the trimming below relies on this when it
    // steps over lead and continuation bytes.
    if (fw::utf8_lossy(text) != text) {
        return std::nullopt;
    }
    const std::string_view id = trim_white_space(text);
    if (id.empty()) {
        return std::nullopt;
    }
    return std::string(id);
}

std::string new_device_id() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // A clock set before 1970 counts as 0, which leaves the process id alone as the id.
    const unsigned __int128 nanos =
        since_epoch < 0 ? 0 : static_cast<unsigned __int128>(since_epoch);
    return make_device_id(nanos, static_cast<std::uint32_t>(getpid()));
}

}  // namespace

std::string make_device_id(unsigned __int128 nanos_since_epoch, std::uint32_t process_id) {
    unsigned __int128 id = nanos_since_epoch ^ process_id;
    std::string digits;
    // Lowest digit first, then reversed: 0x1234 ^ 0x34 = 0x1200 is collected as "0021" and
    // returned as "1200". The body runs once even for 0, which gives "0".
    do {
        digits.push_back("0123456789abcdef"[static_cast<unsigned>(id & 0xF)]);
        id >>= 4;
    } while (id != 0);
    return {digits.rbegin(), digits.rend()};
}

std::string load_or_create_device_id_in(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / file_name;
    if (auto id = read_id(path)) {
        return *std::move(id);
    }
    std::string id = new_device_id();
    std::error_code ignored;
    std::filesystem::create_directories(data_dir, ignored);
    // A failed write goes unreported; the id then holds for this run, and the next load makes
    // another.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << id;
    return id;
}

std::string load_or_create_device_id(const fw::AppHandle& app) {
    return load_or_create_device_id_in(app.app_data_dir());
}

}  // namespace velmora
