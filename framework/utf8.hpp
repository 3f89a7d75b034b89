// UTF-8 helpers for bytes that come from outside (request paths, child process output).
#pragma once

#include <string>
#include <string_view>

namespace fw {

// The text with every invalid UTF-8 sequence replaced by U+FFFD, one per maximal invalid
// subpart, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

}  // namespace fw
