#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "p2p/outgoing_queue.hpp"
#include "p2p/websocket.hpp"

namespace velmora {

// Sends the connection's queued texts, one text frame each, in queue order, each written out
// before the next is taken. Ends when the queue is closed or a send fails, and then closes the
// queue. Runs on the connection's strand, beside the reads.
boost::asio::awaitable<void> peer_writer(std::shared_ptr<WebSocket> socket,
                                         std::shared_ptr<OutgoingQueue> queue);

}  // namespace velmora
