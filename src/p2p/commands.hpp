// The peer commands' bodies and their JSON forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "p2p/state.hpp"

namespace velmora {

// (device name, port); the empty name and 0 before the listener has bound.
std::pair<std::string, std::uint16_t> p2p_info(P2pState& state);
// True when the message was queued on the connection; then `left` runs once it has been
// written, or dropped as the connection ended.
bool p2p_send(std::uint64_t conn_id, std::string message, P2pState& state,
              std::function<void()> left = nullptr);
// The peers resolved less than 180 s ago, after removing the others.
std::vector<PeerRecord> p2p_peers(
    P2pState& state, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void prune_stale_peers(std::map<std::string, PeerRecord>& peers,
                       std::chrono::steady_clock::time_point now);

std::string serialize_p2p_info(const std::pair<std::string, std::uint16_t>& info);
std::string serialize_peers(const std::vector<PeerRecord>& peers);

}  // namespace velmora
