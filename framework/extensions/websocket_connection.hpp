// One client connection: its stream on its own strand, its reads, and the queue of its writes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/extensions/websocket_message.hpp"
#include "framework/extensions/websocket_url.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace fw::extensions::websocket {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The largest incoming message.
constexpr std::size_t read_message_max = 64 * 1024 * 1024;
// The largest outgoing frame: servers may refuse single frames above 16 MiB while accepting
// longer messages, so longer ones go in several frames.
constexpr std::size_t write_frame_max = 16 * 1024 * 1024;
// What may wait for the pages (until their handlers are done) before the connection stops
// reading: bytes of event payloads, and events.
constexpr std::size_t page_backlog_max = 64 * 1024 * 1024;
constexpr std::size_t page_events_max = 64;
// Bytes of messages that may wait to be written; a message past them is refused.
constexpr std::size_t write_queue_max = 64 * 1024 * 1024;

// Hands one event payload to the pages; `handled` runs once they are done with it, false when
// they could not take it.
using Deliver = std::function<void(EventPayload payload, std::function<void(bool handed)> handled)>;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

    Connection(Stream stream, std::chrono::milliseconds close_after)
        : stream_(std::move(stream)), close_after_(close_after) {}

    // Reads until the connection ends and hands every message to `deliver` as its event
    // payload, reading no further while the pages have not handled enough of them; pings and
    // pongs, which the stream answers itself, reach the pages only while there is room. A
    // message the pages could not take ends the connection. Answers how it ended: the peer's
    // close frame, or a Close with code 0 when the connection broke. Runs on the connection's
    // strand.
    boost::asio::awaitable<Message> read_all(Deliver deliver);

    // Queues a message and answers `responder` once it is written; refuses it when it would
    // take what waits past `write_queue_max`. A Close closes the socket after `close_after` if
    // the closing handshake has not ended it by then. Thread-safe.
    void send(Message message, Responder responder);

private:
    boost::asio::awaitable<void> write_queued();
    boost::asio::awaitable<boost::beast::error_code> write(const Message& message);
    void close_socket();

    Stream stream_;
    const std::chrono::milliseconds close_after_;
    // Only on the strand: one write is in flight at a time, the rest wait here.
    std::deque<std::pair<Message, Responder>> queue_;
    std::size_t queued_bytes_ = 0;  // of the queue and the message being written
    bool writing_ = false;
    std::optional<boost::asio::steady_timer> close_deadline_;
};

// Resolves the host, connects and performs the handshake, with the calling coroutine's
// executor (a strand) as the connection's. Sends `headers` with the request, and no Origin.
// A close the page asks for may take `close_after`, stuck writes before it included, before
// the socket is closed all the same.
boost::asio::awaitable<result<std::shared_ptr<Connection>>> open_connection(
    Endpoint endpoint, Headers headers, std::chrono::milliseconds close_after);

}  // namespace fw::extensions::websocket
