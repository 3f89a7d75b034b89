#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

#include "framework/app.hpp"

namespace velmora {

// Serves one accepted connection: the WebSocket handshake (a refusal writes nothing), then every
// text message as "p2p-message" to the pages while its writer sends what `p2p_send` queues;
// at the end "p2p-closed". Runs on the socket's executor, which must be a strand of its own.
boost::asio::awaitable<void> peer_server(boost::asio::ip::tcp::socket socket, std::uint64_t conn_id,
                                         fw::AppHandle app);

}  // namespace velmora
