/*
 * Turns a resolved service into a peer record. The worker gets a table key from peer_key and hands
 * it with the service to peer_record, which takes its address from choose_address and fills in
 * missing TXT values.
 */
#include "p2p/mdns_peers.hpp"

#include <algorithm>

namespace velmora {
namespace {

bool is_link_local(const boost::asio::ip::address_v6& address) {
    // The /10 prefix covers the first byte and the top two bits of the second: febf::1 matches
    // (0xBF & 0xC0 is 0x80), fec0::1 does not.
    const auto bytes = address.to_bytes();
    return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

}  // namespace

std::string peer_key(std::string_view full_name) {
    const std::string ending = "." + std::string(mdns_service_type);
    // The comparison is case-sensitive, and a name without the ending comes back unchanged.
    while (full_name.ends_with(ending)) {
        full_name.remove_suffix(ending.size());
    }
    return std::string(full_name);
}

std::optional<boost::asio::ip::address> choose_address(
    const std::vector<boost::asio::ip::address>& addresses) {
    auto chosen = std::find_if(addresses.begin(), addresses.end(),
                               [](const auto& address) { return address.is_v4(); });
    if (chosen == addresses.end()) {
        chosen = std::find_if(addresses.begin(), addresses.end(), [](const auto& address) {
            return address.is_v6() && !is_link_local(address.to_v6());
        });
    }
    if (chosen == addresses.end()) {
        return std::nullopt;
    }
    return *chosen;
}

std::optional<PeerRecord> peer_record(const ResolvedService& service, const std::string& key,
                                      std::chrono::steady_clock::time_point now) {
    const auto address = choose_address(service.addresses);
    if (!address) {
        return std::nullopt;
    }
    // The fallbacks apply only when the property is absent; a label that is present but empty
    // stays empty.
    return PeerRecord{service.txt_value("label").value_or(key),
                      service.txt_value("kind").value_or("desktop"), address->to_string(),
                      service.port, now};
}

}  // namespace velmora
