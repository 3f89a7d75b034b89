// Where a ws: URL leads: what a client needs to reach the server and to name the resource.
#pragma once

#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw::extensions::websocket {

struct Endpoint {
    std::string host;         // a name or an address; IPv6 without brackets
    std::string port;         // decimal
    std::string host_header;  // the Host field of the handshake request
    std::string target;       // path and query, at least "/"
};

// Reads a ws: URL. Any other URL is refused with a text that says why.
result<Endpoint> parse_url(std::string_view url);

}  // namespace fw::extensions::websocket
