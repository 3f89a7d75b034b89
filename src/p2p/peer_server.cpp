#include "p2p/peer_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <memory>
#include <string>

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

std::string_view text_of(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Emits every text message until the stream ends or fails. The library caps only whole
// messages; lowering that cap before each read to what the current frame may add gives the
// frame limit too, because the cap is checked against each frame's header.
asio::awaitable<void> read_messages(WebSocket& socket, std::uint64_t conn_id,
                                    const fw::AppHandle& app) {
    boost::beast::flat_buffer buffer;
    std::size_t got = 0;  // bytes of the current message so far
    boost::beast::error_code ec;
    while (true) {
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
            if (text) {
                app.emit("p2p-message", serialize_p2p_message({conn_id, text_of(buffer)}));
            }
            buffer.clear();
            got = 0;
        }
    }
}

}  // namespace

asio::awaitable<void> peer_server(asio::ip::tcp::socket socket, std::uint64_t conn_id,
                                  fw::AppHandle app) {
    std::optional<UpgradeRequest> request = co_await read_upgrade_request(socket);
    if (!request) {
        co_return;
    }
    auto websocket = std::make_shared<WebSocket>(std::move(socket));
    websocket->auto_fragment(false);
    websocket->read_message_max(frame_max);
    boost::beast::error_code ec;
    co_await websocket->async_accept(*request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return;
    }

    auto queue = std::make_shared<OutgoingQueue>(fw::runtime::io().get_executor());
    registered_state(app).conns.with([&](auto& conns) { conns[conn_id] = queue; });
    auto executor = websocket->get_executor();
    asio::co_spawn(executor, peer_writer(websocket, queue), [](std::exception_ptr) {});

    co_await read_messages(*websocket, conn_id, app);

    registered_state(app).conns.with([&](auto& conns) { conns.erase(conn_id); });
    app.emit("p2p-closed", std::to_string(conn_id));
    // Cancels the writer: texts still queued are never sent.
    queue->close();
}

}  // namespace velmora
