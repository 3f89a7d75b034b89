// Names for table cases: a text in quotes, printable ASCII as it is and every other byte as
// \xHH, so that every case gets a one-line name of its own.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace p2p_test {

inline std::string printable(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out + "\"";
}

}  // namespace p2p_test
