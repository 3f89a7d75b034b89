#include "p2p/peer_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "framework/page_backlog.hpp"
#include "framework/runtime.hpp"
#include "p2p/handshake.hpp"
#include "p2p/message_event.hpp"
#include "p2p/outgoing_queue.hpp"
#include "p2p/peer_writer.hpp"
#include "p2p/registered_state.hpp"
#include "p2p/websocket.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

std::string_view text_of(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

void close_socket(WebSocket& socket) {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(socket).close(ignored);
}

// Closes the connection's socket when it runs out, which fails whatever the connection awaits.
// Lives on the connection's strand.
class Deadline {
public:
    explicit Deadline(const std::shared_ptr<WebSocket>& socket)
        : timer_(socket->get_executor()), socket_(socket) {}

    void arm(std::chrono::milliseconds after) {
        timer_.expires_after(after);
        timer_.async_wait([socket = socket_](boost::system::error_code ec) {
            if (auto open = socket.lock(); !ec && open) {
                close_socket(*open);
            }
        });
    }
    void disarm() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
    std::weak_ptr<WebSocket> socket_;
};

// Closes the connection once it has neither received nor written a message for the limit: a
// peer that connects and goes silent would otherwise hold its place for good. Lives on the
// connection's strand; the writer reports its progress through the queue.
class IdleWatch {
public:
    IdleWatch(const std::shared_ptr<WebSocket>& socket, std::shared_ptr<OutgoingQueue> queue,
              std::chrono::milliseconds limit)
        : state_(std::make_shared<State>(socket, std::move(queue), limit)) {
        arm(state_, limit);
    }
    ~IdleWatch() { state_->timer.cancel(); }
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    void received() { state_->last_received = std::chrono::steady_clock::now(); }

private:
    struct State {
        State(const std::shared_ptr<WebSocket>& open, std::shared_ptr<OutgoingQueue> writes,
              std::chrono::milliseconds idle)
            : timer(open->get_executor()), socket(open), queue(std::move(writes)), limit(idle) {}
        asio::steady_timer timer;
        std::weak_ptr<WebSocket> socket;
        std::shared_ptr<OutgoingQueue> queue;
        std::chrono::milliseconds limit;
        std::chrono::steady_clock::time_point last_received = std::chrono::steady_clock::now();
    };

    static void arm(const std::shared_ptr<State>& state,
                    std::chrono::steady_clock::duration after) {
        state->timer.expires_after(after);
        state->timer.async_wait([state](boost::system::error_code ec) {
            if (ec) {
                return;
            }
            const auto last = std::max(state->last_received, state->queue->last_written());
            const auto idle = std::chrono::steady_clock::now() - last;
            if (idle < state->limit) {
                arm(state, state->limit - idle);
            } else if (auto open = state->socket.lock()) {
                close_socket(*open);
            }
        });
    }

    std::shared_ptr<State> state_;
};

// Emits every text message until the stream ends or fails, or until a message could not be
// handed to the pages: going on would let the peer believe it arrived. The library caps only
// whole messages; lowering that cap before each read to what the current frame may add gives
// the frame limit too, because the cap is checked against each frame's header. While the pages
// have not handled enough of the events, nothing more is read.
asio::awaitable<void> read_messages(const std::shared_ptr<WebSocket>& open, std::uint64_t conn_id,
                                    const fw::AppHandle& app,
                                    const std::shared_ptr<fw::PageBacklog>& backlog,
                                    IdleWatch& idle) {
    WebSocket& socket = *open;
    boost::beast::flat_buffer buffer;
    std::size_t got = 0;  // bytes of the current message so far
    boost::beast::error_code ec;
    // Ends a read in progress once a page failed to take an event.
    const auto end_on_failure = [weak = std::weak_ptr<WebSocket>(open),
                                 strand = socket.get_executor()] {
        asio::post(strand, [weak] {
            if (auto still = weak.lock()) {
                close_socket(*still);
            }
        });
    };
    while (!backlog->failed()) {
        if (!backlog->has_room()) {
            co_await backlog->async_wait_room(asio::use_awaitable);
            continue;
        }
        socket.read_message_max(std::min(message_max, got + frame_max));
        const std::size_t read = co_await socket.async_read_some(
            buffer, 0, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        got += read;
        const bool text = socket.got_text();
        if (!text) {
            buffer.clear();  // binary messages are read to their end and dropped
        }
        if (socket.is_message_done()) {
            idle.received();
            if (text) {
                fw::EventPayload payload = p2p_message_event({conn_id, text_of(buffer)});
                const std::size_t size = payload.size();
                backlog->add(size);
                app.emit("p2p-message", std::move(payload),
                         [backlog, size, end_on_failure](bool handed) {
                             backlog->taken(size, handed);
                             if (!handed) {
                                 end_on_failure();
                             }
                         });
            }
            buffer.clear();
            got = 0;
        }
    }
}

}  // namespace

asio::awaitable<void> peer_server(asio::ip::tcp::socket socket, std::uint64_t conn_id,
                                  fw::AppHandle app, ConnectionSlot slot, PeerLimits limits) {
    auto websocket = std::make_shared<WebSocket>(std::move(socket));
    Deadline deadline(websocket);
    deadline.arm(limits.handshake_timeout);
    asio::ip::tcp::socket& tcp = boost::beast::get_lowest_layer(*websocket);
    std::optional<UpgradeRequest> request = co_await read_upgrade_request(tcp);
    if (!request || co_await write_upgrade_answer(tcp, *request)) {
        co_return;
    }
    websocket->auto_fragment(false);
    websocket->read_message_max(frame_max);
    // Only opens the stream: its own answer goes nowhere, as ours went out already.
    websocket->next_layer().drop_writes(true);
    boost::beast::error_code ec;
    co_await websocket->async_accept(*request, asio::redirect_error(asio::use_awaitable, ec));
    websocket->next_layer().drop_writes(false);
    if (ec) {
        co_return;
    }
    deadline.disarm();
    // A close frame from the peer starts the closing handshake, which gets the same time: a
    // peer that then neither reads nor closes would hold the connection for good.
    websocket->control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
        if (kind == websocket::frame_type::close) {
            deadline.arm(limits.handshake_timeout);
        }
    });

    auto queue =
        std::make_shared<OutgoingQueue>(fw::runtime::io().get_executor(), limits.outgoing_max);
    registered_state(app).conns.with([&](auto& conns) { conns[conn_id] = queue; });
    auto executor = websocket->get_executor();
    asio::co_spawn(executor, peer_writer(websocket, queue), [](std::exception_ptr) {});

    const auto backlog =
        std::make_shared<fw::PageBacklog>(limits.page_backlog_max, limits.page_events_max);
    {
        IdleWatch idle(websocket, queue, limits.idle_timeout);
        co_await read_messages(websocket, conn_id, app, backlog, idle);
    }

    websocket->control_callback();
    registered_state(app).conns.with([&](auto& conns) { conns.erase(conn_id); });
    // Cancels the writer: texts still queued are never sent.
    queue->close();
    // Ends a write in progress too, which a peer that stops reading would hold up for good.
    close_socket(*websocket);
    slot.release();
    // Waited on like the messages, so that it waits with them for a page that does not listen
    // yet and never overtakes them.
    app.emit("p2p-closed", std::to_string(conn_id), [](bool) {});
}

}  // namespace velmora
