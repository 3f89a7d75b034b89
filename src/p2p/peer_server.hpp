#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

#include "framework/app.hpp"
#include "p2p/connection_slots.hpp"
#include "p2p/peer_limits.hpp"

namespace velmora {

// Serves one accepted connection: the WebSocket handshake (a refusal writes nothing), then every
// text message as "p2p-message" to the pages while its writer sends what `p2p_send` queues;
// at the end the socket is closed, the slot given back and "p2p-closed" emitted. The opening and
// the closing handshake are bounded in time, and reading pauses while the pages fall behind.
// Runs on the socket's executor, which must be a strand of its own.
boost::asio::awaitable<void> peer_server(boost::asio::ip::tcp::socket socket, std::uint64_t conn_id,
                                         fw::AppHandle app, ConnectionSlot slot, PeerLimits limits);

}  // namespace velmora
