/*
 * Answers peer queries, queues outgoing messages and writes the results as compact JSON. Access to
 * the shared P2pState goes through with callbacks that hold the lock; the serializers work on
 * copies and need none.
 */
#include "p2p/commands.hpp"

#include <nlohmann/json.hpp>

#include "p2p/outgoing_queue.hpp"

namespace velmora {
namespace {

using ordered_json = nlohmann::ordered_json;

std::string compact(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

constexpr auto stale_after = std::chrono::seconds(180);

}  // namespace

std::pair<std::string, std::uint16_t> p2p_info(P2pState& state) {
    // The only nested locks: the device name's, then the port's.
    return state.device_name.with([&](const std::string& name) {
        // Code that needs both locks must take them in this order, since the reverse order in
        // another thread could deadlock.
        return std::pair{name, state.port.with([](std::uint16_t port) { return port; })};
    });
}

bool p2p_send(std::uint64_t conn_id, std::string message, P2pState& state,
              std::function<void()> left) {
    return state.conns.with([&](auto& conns) {
        auto it = conns.find(conn_id);
        // An unknown id returns false before push, so the message is not queued and `left` does
        // not run. Pushing inside the callback keeps the entry from being removed after the
        // lookup.
        return it != conns.end() && it->second->push(std::move(message), std::move(left));
    });
}

void prune_stale_peers(std::map<std::string, PeerRecord>& peers,
                       std::chrono::steady_clock::time_point now) {
    std::erase_if(peers, [&](const auto& entry) {
        // A last_seen later than `now` counts as age zero; this can happen because `now` is taken
        // before the lock.
        const auto age =
            std::max(now - entry.second.last_seen, std::chrono::steady_clock::duration::zero());
        // Whole seconds are compared: 179.9 s truncates to 179 and stays, 180 s is removed.
        return std::chrono::duration_cast<std::chrono::seconds>(age) >= stale_after;
    });
}

std::vector<PeerRecord> p2p_peers(P2pState& state, std::chrono::steady_clock::time_point now) {
    return state.peers.with([&](auto& peers) {
        prune_stale_peers(peers, now);
        std::vector<PeerRecord> listed;
        listed.reserve(peers.size());
        for (const auto& [key, record] : peers) {
            listed.push_back(record);
        }
        return listed;
    });
}

std::string serialize_p2p_info(const std::pair<std::string, std::uint16_t>& info) {
    return compact(ordered_json::array({info.first, info.second}));
}

std::string serialize_peers(const std::vector<PeerRecord>& peers) {
    // Starting from an array makes an empty list "[]" and not "null".
    ordered_json list = ordered_json::array();
    for (const PeerRecord& peer : peers) {
        // last_seen is left out, since a steady_clock time means nothing to a reader of the JSON.
        list.push_back(ordered_json{
            {"name", peer.name}, {"kind", peer.kind}, {"addr", peer.addr}, {"port", peer.port}});
    }
    return compact(list);
}

}  // namespace velmora
