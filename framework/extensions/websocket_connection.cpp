/*
 * Runs one WebSocket client connection, from resolving the host to the closing frame.
 * `open_connection` connects and shakes hands, then `read_all` hands messages to the pages and
 * pauses while their backlog is full. `send` may be called from any thread: it posts to the
 * stream's executor, where a single writer coroutine empties the queue in order. Reader, writer
 * and close timer share the stream and the queue state without a lock, so everything that touches
 * them must run on that strand. Closing the socket is the common way to break off, as it makes
 * pending reads and writes fail.
 */
#include "framework/extensions/websocket_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>

#include "framework/framed_write.hpp"
#include "framework/page_backlog.hpp"

namespace fw::extensions::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using beast::error_code;

// The TCP connect has this long; the handshakes have the WebSocket stream's own limits.
constexpr auto connect_timeout = std::chrono::seconds(30);

// Completion token that suspends the coroutine and stores a failure in `ec` instead of throwing
// it.
auto into(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

}  // namespace

asio::awaitable<result<std::shared_ptr<Connection>>> open_connection(
    Endpoint endpoint, Headers headers, std::chrono::milliseconds close_after) {
    const auto executor = co_await asio::this_coro::executor;
    error_code ec;
    asio::ip::tcp::resolver resolver(executor);
    const auto addresses = co_await resolver.async_resolve(endpoint.host, endpoint.port, into(ec));
    if (ec) {
        co_return error{"failed to resolve " + endpoint.host + ": " + ec.message()};
    }

    Connection::Stream stream(executor);
    auto& tcp = beast::get_lowest_layer(stream);
    tcp.expires_after(connect_timeout);
    co_await tcp.async_connect(addresses, into(ec));
    if (ec) {
        co_return error{"failed to connect to " + endpoint.host_header + ": " + ec.message()};
    }
    // The TCP stream's timer must be off before the WebSocket stream's own timeouts take over;
    // left on, it would end the connection 30 s after the connect began.
    tcp.expires_never();

    stream.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
    // The caller's headers and never an Origin: peers refuse requests that carry one.
    stream.set_option(
        ws::stream_base::decorator([headers = std::move(headers)](ws::request_type& request) {
            // `set` replaces a field of the same name, so for names that differ only in case the
            // last one wins.
            for (const auto& [name, value] : headers) {
                request.set(name, value);
            }
        }));
    // A larger message makes the read fail, which ends the loop in `read_all`.
    stream.read_message_max(read_message_max);
    // A client masks what it sends, through this buffer: at the default 4 KiB a peer's 13 MB
    // message took over three thousand socket writes.
    stream.write_buffer_bytes(256 * 1024);
    ws::response_type response;
    co_await stream.async_handshake(response, endpoint.host_header, endpoint.target, into(ec));
    if (ec) {
        std::string text =
            "WebSocket handshake with " + endpoint.host_header + " failed: " + ec.message();
        // Here the server did answer, only not with an upgrade, so its status is added, as in
        // "(HTTP 403)".
        if (ec == ws::error::upgrade_declined) {
            text += " (HTTP " + std::to_string(response.result_int()) + ")";
        }
        co_return error{text};
    }
    co_return std::make_shared<Connection>(std::move(stream), close_after);
}

asio::awaitable<Message> Connection::read_all(Deliver deliver) {
    // Shared, because the pages may report a payload as handled after this coroutine has finished.
    const auto backlog = std::make_shared<PageBacklog>(page_backlog_max, page_events_max);
    // Holds the connection weakly, so a callback kept by the pages does not keep it alive. When a
    // payload was not taken, the close is posted to the strand, and it wakes a read that may be
    // waiting for the peer.
    const auto handled = [backlog, weak = weak_from_this()](std::size_t size) {
        return [backlog, weak, size](bool handed) {
            backlog->taken(size, handed);
            if (auto self = handed ? nullptr : weak.lock()) {
                asio::post(self->stream_.get_executor(), [self] { self->close_socket(); });
            }
        };
    };
    const auto hand_over = [&deliver, &backlog, &handled](EventPayload payload) {
        const std::size_t size = payload.size();
        // Counted before delivery, since `deliver` may call the handler right away.
        backlog->add(size);
        deliver(std::move(payload), handled(size));
    };
    // The stream answers pings itself, several in one read: the pages hear of them only while
    // they keep up.
    stream_.control_callback([&](ws::frame_type kind, beast::string_view payload) {
        // Close frames are left out here because the return value reports them, after the last
        // message.
        if (kind != ws::frame_type::close && backlog->has_room()) {
            hand_over(event_payload(
                {kind == ws::frame_type::ping ? Kind::ping : Kind::pong, std::string(payload)}));
        }
    });
    beast::flat_buffer buffer;
    while (!backlog->failed()) {
        // After the wait the loop condition is tested again, as the backlog may have failed
        // meanwhile.
        if (!backlog->has_room()) {
            co_await backlog->async_wait_room(asio::use_awaitable);
            continue;
        }
        error_code ec;
        co_await stream_.async_read(buffer, into(ec));
        if (ec) {
            break;
        }
        hand_over(event_payload({stream_.got_text() ? Kind::text : Kind::binary,
                                 beast::buffers_to_string(buffer.data())}));
        // `async_read` appends to the buffer, so without this the next message would begin with
        // the bytes of this one.
        buffer.consume(buffer.size());
    }
    // The callback refers to locals of this coroutine and must be gone before they are.
    stream_.control_callback();
    if (close_deadline_) {
        close_deadline_->cancel();
    }
    // Without a close frame from the peer the code stays 0: the connection broke.
    const ws::close_reason& reason = stream_.reason();
    co_return Message{Kind::close, std::string(reason.reason.data(), reason.reason.size()),
                      reason.code};
}

void Connection::send(Message message, Responder responder) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), message = std::move(message),
                                        responder = std::move(responder)]() mutable {
        const std::size_t size = message.data.size();
        // Subtracting avoids overflow in a sum: with 60 MiB waiting, 4 MiB more is accepted and a
        // byte beyond that refused. With nothing waiting any size is accepted, so the count can
        // exceed the limit; `min` then keeps the difference from wrapping.
        if (self->queued_bytes_ > 0 &&
            size > write_queue_max - std::min(self->queued_bytes_, write_queue_max)) {
            return responder.reject_text("failed to send: more than 64 MiB wait to be written");
        }
        // Only the first Close starts the timer; a later one does not extend it.
        if (message.kind == Kind::close && !self->close_deadline_) {
            // Writes ahead of it that a peer never reads would hold the close up for good.
            auto& deadline = self->close_deadline_.emplace(self->stream_.get_executor());
            deadline.expires_after(self->close_after_);
            deadline.async_wait([weak = self->weak_from_this()](error_code ec) {
                if (auto still = weak.lock(); still && !ec) {
                    still->close_socket();
                }
            });
        }
        self->queued_bytes_ += size;
        self->queue_.emplace_back(std::move(message), std::move(responder));
        // One writer at a time: a running one will find the new entry itself. The lambda's `self`
        // keeps the connection alive while the writer runs.
        if (!std::exchange(self->writing_, true)) {
            asio::co_spawn(
                self->stream_.get_executor(), [self] { return self->write_queued(); },
                asio::detached);
        }
    });
}

// Drops the TCP connection without a closing handshake. An error is of no use here, as the socket
// may be closed already.
void Connection::close_socket() {
    error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
}

asio::awaitable<void> Connection::write_queued() {
    while (!queue_.empty()) {
        // Moved out and popped before the write suspends, because `send` may add to the queue
        // meanwhile. The bytes stay counted until the write is done.
        auto [message, responder] = std::move(queue_.front());
        queue_.pop_front();
        const error_code ec = co_await write(message);
        queued_bytes_ -= message.data.size();
        // A failed write does not stop the loop, so the messages behind it get their own answers
        // too.
        if (ec) {
            responder.reject_text("failed to send: " + ec.message());
        } else {
            responder.resolve("null");
        }
    }
    // Nothing suspends between finding the queue empty and this line, so on the strand no message
    // can slip in unnoticed.
    writing_ = false;
}

asio::awaitable<error_code> Connection::write(const Message& message) {
    error_code ec;
    switch (message.kind) {
        case Kind::text:
        case Kind::binary:
            // Sets the type of the whole message, so it must come before its first frame.
            stream_.text(message.kind == Kind::text);
            ec = co_await write_in_frames(stream_, asio::buffer(message.data), write_frame_max);
            break;
        case Kind::ping:
            // `ping_data` holds at most 125 bytes and throws on more, so the limit must be kept
            // before a message is queued.
            co_await stream_.async_ping(ws::ping_data(message.data.data(), message.data.size()),
                                        into(ec));
            break;
        case Kind::pong:
            co_await stream_.async_pong(ws::ping_data(message.data.data(), message.data.size()),
                                        into(ec));
            break;
        case Kind::close: {
            // With code 0 Beast sends a Close frame without a body, and the reason is not sent.
            ws::close_reason reason(message.code);
            reason.reason.assign(message.data.data(), message.data.size());
            co_await stream_.async_close(reason, into(ec));
            break;
        }
    }
    co_return ec;
}

}  // namespace fw::extensions::websocket
