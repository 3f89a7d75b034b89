// Splitting the value of PATH into its entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class PathListStyle {
    posix,    // ":" separates entries
    windows,  // ";" separates entries; a double quote toggles quoting and is dropped
};

#ifdef _WIN32
inline constexpr PathListStyle native_path_list_style = PathListStyle::windows;
#else
inline constexpr PathListStyle native_path_list_style = PathListStyle::posix;
#endif

// The entries in order, empty ones included: "" gives one empty entry, and so do adjacent
// separators and a separator at either end.
std::vector<std::string> split_search_path(std::string_view value,
                                           PathListStyle style = native_path_list_style);

}  // namespace velmora
