/*
 * Splits a PATH value in one pass, adding each character to the last entry and opening a new entry
 * at each unquoted separator.
 */
#include "convert/search_path.hpp"

namespace velmora {

std::vector<std::string> split_search_path(std::string_view value, PathListStyle style) {
    const char separator = style == PathListStyle::windows ? ';' : ':';
    // Starting with one entry keeps back() valid from the first character.
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (char c : value) {
        if (style == PathListStyle::windows && c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            entries.emplace_back();
        } else {
            entries.back().push_back(c);
        }
    }
    return entries;
}

}  // namespace velmora
