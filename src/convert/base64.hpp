// Standard base64 (RFC 4648 alphabet, "=" padding), decoded strictly: documents arrive from the
// page in this form and PDFs go back in it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// The decoder's description of why a text is not canonical base64.
struct Base64Error {
    std::string message;
};

// Refuses anything but the one canonical encoding: no white space, padding exactly where the
// length calls for it, zero pad bits in the last symbol.
std::variant<std::string, Base64Error> decode_base64(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace velmora
