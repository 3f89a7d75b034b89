/*
 * Splits a ws: URL into what is needed to connect and to write the handshake request, or says why
 * it is refused. parse_url cuts from the left: the scheme, then the authority up to the first "/"
 * or "?", then the target; the authority is split again into host and port. The host is kept in
 * two forms, without brackets and as written for the Host field. Bad characters in a host are
 * refused, while those in the target are escaped by escape_target.
 */
#include "framework/extensions/websocket_url.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace fw::extensions::websocket {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Unreserved and sub-delimiter characters, and '%' for escapes: what a host name may hold.
bool host_char(unsigned char c) {
    return std::isalnum(c) != 0 ||
           std::string_view("-._~!$&'()*+,;=%").find(static_cast<char>(c)) !=
               std::string_view::npos;
}

// Pages may pass spaces or non-ASCII text in the path, as browsers accept them; the request
// line needs them escaped.
std::string escape_target(std::string_view target) {
    std::string out;
    for (unsigned char c : target) {
        // '%' is not in the list, so escapes already present are not escaped twice: "/a b%20"
        // becomes "/a%20b%20". Non-ASCII text is escaped byte by byte.
        if (c <= 0x20 || c >= 0x7f ||
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
            // Room for '%', two hex digits and the terminator.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

result<Endpoint> parse_url(std::string_view url) {
    const auto invalid = [&](std::string_view why) {
        return error{"invalid WebSocket URL `" + std::string(url) + "`: " + std::string(why)};
    };
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return invalid("expected ws://host[:port][/path]");
    }
    const std::string scheme = lower(url.substr(0, scheme_end));
    if (scheme == "wss") {
        return error{"wss is not supported"};
    }
    if (scheme != "ws") {
        return invalid("the scheme must be ws");
    }
    std::string_view rest = url.substr(scheme_end + 3);
    // Tested before the split, so a '#' in the path or query is refused as well as one in the
    // authority.
    if (rest.find('#') != std::string_view::npos) {
        return invalid("a WebSocket URL has no fragment");
    }
    const auto authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    const std::string_view target =
        authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    // Looks at the authority alone; an '@' in the path or query is allowed.
    if (authority.find('@') != std::string_view::npos) {
        return invalid("credentials in the URL are not supported");
    }

    Endpoint endpoint;
    std::string_view host_text;  // as written, brackets included
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return invalid("unclosed IPv6 address");
        }
        // "[::1]:8080" gives host_text "[::1]", host "::1" and, further down, port "8080".
        host_text = authority.substr(0, close + 1);
        endpoint.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return invalid("unexpected text after the IPv6 address");
        }
        port = after.empty() ? after : after.substr(1);
        const bool address_chars =
            std::all_of(endpoint.host.begin(), endpoint.host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
            });
        if (endpoint.host.empty() || !address_chars) {
            return invalid("invalid IPv6 address");
        }
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "::1" has an
        // empty host, and "fe80::1" leaves ":1" as an invalid port.
        const auto colon = authority.find(':');
        host_text = authority.substr(0, colon);
        port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
        endpoint.host = std::string(host_text);
        if (endpoint.host.empty()) {
            return invalid("missing host");
        }
        if (!std::all_of(endpoint.host.begin(), endpoint.host.end(),
                         [](char c) { return host_char(static_cast<unsigned char>(c)); })) {
            return invalid("invalid host");
        }
    }

    if (port.empty()) {
        endpoint.port = "80";
    } else {
        // At most five digits reach std::stoi, so it can neither overflow nor throw. Anything else
        // becomes 0, which the range check refuses.
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                                return std::isdigit(static_cast<unsigned char>(c)) != 0;
                            });
        const int number = digits ? std::stoi(std::string(port)) : 0;
        if (number < 1 || number > 65535) {
            return invalid("invalid port");
        }
        // Written back from the number to drop leading zeros: "0080" becomes "80" and so counts as
        // the default port below.
        endpoint.port = std::to_string(number);
    }
    endpoint.host_header = std::string(host_text);
    if (endpoint.port != "80") {
        endpoint.host_header += ":" + endpoint.port;
    }
    endpoint.target = escape_target(target);
    // An empty target becomes "/", and "?x=1" becomes "/?x=1".
    if (!endpoint.target.starts_with('/')) {
        endpoint.target.insert(0, "/");
    }
    return endpoint;
}

}  // namespace fw::extensions::websocket
