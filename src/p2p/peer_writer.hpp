#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "p2p/outgoing_queue.hpp"
#include "p2p/websocket.hpp"

namespace velmora {

// Sends the connection's queued texts in queue order, each written out before the next is
// taken: a text of up to 16 MiB as one text frame, a longer one in frames of 16 MiB (the most
// a peer accepts in one frame) and a shorter last one. Ends when the queue is closed or a send
// fails, and then closes the queue. Runs on the connection's strand, beside the reads.
boost::asio::awaitable<void> peer_writer(std::shared_ptr<WebSocket> socket,
                                         std::shared_ptr<OutgoingQueue> queue);

}  // namespace velmora
