// The WebSocket stream of one peer connection, and its limits.
#pragma once

#include <boost/beast/websocket/stream.hpp>

#include <cstddef>

#include "p2p/peer_socket.hpp"

namespace velmora {

// No permessage-deflate: no extension is ever negotiated.
using WebSocket = boost::beast::websocket::stream<PeerSocket, false>;

constexpr std::size_t frame_max = std::size_t{16} << 20;
constexpr std::size_t message_max = std::size_t{64} << 20;

}  // namespace velmora
