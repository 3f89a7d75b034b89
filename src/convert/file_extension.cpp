/*
 * Derives a lower-case extension from a file name and tests it against a fixed list of office
 * formats. The test compares exactly, so "DOCX" matches only after conversion_extension has
 * lowered it.
 */
#include "convert/file_extension.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace velmora {

std::optional<std::string> conversion_extension(std::string_view filename) {
    // Dropping the folders first keeps their dots out: "a.b/readme" has no extension.
    const std::string component = std::filesystem::path(filename).filename().string();
    const std::size_t dot = component.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == component.size()) {
        return std::nullopt;
    }
    std::string extension = component.substr(dot + 1);
    // Plain ASCII arithmetic ignores the locale and leaves UTF-8 bytes alone.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

bool is_office_extension(std::string_view extension) {
    static constexpr std::array<std::string_view, 11> office{
        "doc", "docx", "odt", "rtf", "ppt", "pptx", "odp", "xls", "xlsx", "ods", "csv"};
    return std::find(office.begin(), office.end(), extension) != office.end();
}

}  // namespace velmora
