// The files the user chose in a save dialog during this run: the only ones pages may write.
// Thread-safe.
#pragma once

#include <string_view>

namespace fw::extensions::allowed_paths {

// Adds `path`, made absolute and lexically normal.
void add(std::string_view path);

// Whether `path`, made absolute, is one of the added paths. The request must already be in
// normal form: "a/../b" could lead elsewhere than "b" when "a" is a symbolic link, so it never
// matches.
bool contains(std::string_view path);

}  // namespace fw::extensions::allowed_paths
