// What passes between the peer link and the mDNS responder, in terms of no particular library.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// A DNS-SD service record to advertise. Its addresses are those of the interfaces in use.
struct MdnsService {
    std::string type;  // "_name._tcp.local."
    std::string instance_name;
    std::string host_name;  // fully qualified, with its final "."
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // in this order

    std::string full_name() const { return instance_name + "." + type; }
    bool operator==(const MdnsService&) const = default;
};

struct TxtProperty {
    std::string key;
    std::optional<std::string> value;  // raw bytes; none for a key without "="
};

// A service as resolved, merged over every interface and protocol it was seen on.
struct ResolvedService {
    std::string full_name;
    std::uint16_t port = 0;
    std::vector<boost::asio::ip::address> addresses;  // in no defined order
    std::vector<TxtProperty> txt;                     // in the record's order

    // The first property named `key`, letters compared without case; its value reads as the
    // empty text when it has none or when it is not UTF-8. None without such a property.
    std::optional<std::string> txt_value(std::string_view key) const;
};

struct MdnsEvent {
    enum class Kind { resolved, removed, other, timed_out, disconnected };
    Kind kind;
    ResolvedService service;  // resolved: the service; removed: its full name only
};

}  // namespace velmora
