// One client connection: its stream on its own strand, its reads, and the queue of its writes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <functional>
#include <memory>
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

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

    explicit Connection(Stream stream) : stream_(std::move(stream)) {}

    // Reads until the connection ends and hands every message to `deliver` as its event
    // payload. Answers how it ended: the peer's close frame, or a Close with code 0 when the
    // connection broke. Runs on the connection's strand.
    boost::asio::awaitable<Message> read_all(std::function<void(std::string payload)> deliver);

    // Queues a message and answers `responder` once it is written. Thread-safe.
    void send(Message message, Responder responder);

private:
    boost::asio::awaitable<void> write_queued();
    boost::asio::awaitable<boost::beast::error_code> write(const Message& message);

    Stream stream_;
    // Only on the strand: one write is in flight at a time, the rest wait here.
    std::deque<std::pair<Message, Responder>> queue_;
    bool writing_ = false;
};

// Resolves the host, connects and performs the handshake, with the calling coroutine's
// executor (a strand) as the connection's. Sends `headers` with the request, and no Origin.
boost::asio::awaitable<result<std::shared_ptr<Connection>>> open_connection(Endpoint endpoint,
                                                                            Headers headers);

}  // namespace fw::extensions::websocket
