// How resolved services of the peer link's type become peer records.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/mdns_types.hpp"
#include "p2p/state.hpp"

namespace velmora {

inline constexpr std::string_view mdns_service_type = "_velmora-sync._tcp.local.";

// The full name without every trailing "." + service type; for a peer running this program,
// its instance name.
std::string peer_key(std::string_view full_name);

// The first IPv4 address, else the first IPv6 address outside fe80::/10.
std::optional<boost::asio::ip::address> choose_address(
    const std::vector<boost::asio::ip::address>& addresses);

// The record to store under `key`, or none when the service has no usable address.
std::optional<PeerRecord> peer_record(const ResolvedService& service, const std::string& key,
                                      std::chrono::steady_clock::time_point now);

}  // namespace velmora
