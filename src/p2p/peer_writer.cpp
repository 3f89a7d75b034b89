#include "p2p/peer_writer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "framework/framed_write.hpp"

namespace velmora {

boost::asio::awaitable<void> peer_writer(std::shared_ptr<WebSocket> socket,
                                         std::shared_ptr<OutgoingQueue> queue) {
    boost::beast::error_code ec;
    while (!ec) {
        // Waits only when nothing is queued: a busy connection goes text after text.
        std::optional<std::string> text = queue->pop();
        if (!text) {
            co_await queue->async_wait(boost::asio::use_awaitable);
            text = queue->pop();
        }
        if (!text) {
            break;  // closed: it wakes a waiter with nothing queued
        }
        socket->text(true);
        ec = co_await fw::write_in_frames(*socket, boost::asio::buffer(*text), frame_max);
        queue->written();
    }
    // Never a close frame from this side: the socket goes when the reader has let go too.
    queue->close();
}

}  // namespace velmora
