/*
 * Opens a listening TCP socket, makes its port and the device name known to the application state
 * and to the mDNS thread, and then accepts connections in a loop. The socket listens before the
 * port is published, so a peer that learns the port can already connect. Each accepted connection
 * must obtain a slot before it gets a number and a coroutine of its own; the slot travels with
 * that coroutine, so the counts follow the connection's life and not the loop's.
 */
#include "p2p/listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "p2p/connection_slots.hpp"
#include "p2p/device_id.hpp"
#include "p2p/device_name.hpp"
#include "p2p/mdns_worker.hpp"
#include "p2p/peer_server.hpp"
#include "p2p/registered_state.hpp"

namespace velmora {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int backlog = 128;

// No address-reuse option, unlike the acceptor's endpoint constructor.
std::optional<tcp::acceptor> bind_listener(const asio::any_io_executor& executor) {
    tcp::acceptor listener(executor);
    boost::system::error_code ec;
    listener.open(tcp::v4(), ec);
    if (!ec) {
        // Port 0 lets the system pick a free port; `peer_listener` reads it back afterwards.
        listener.bind({asio::ip::address_v4::any(), 0}, ec);
    }
    if (!ec) {
        listener.listen(backlog, ec);
    }
    if (ec) {
        return std::nullopt;
    }
    return listener;
}

}  // namespace

std::string instance_name(std::string device_name, const std::string& device_id) {
    // A dot separates labels in DNS names: "my.pc" with id "1f" becomes "velmora-my-pc-1f".
    std::replace(device_name.begin(), device_name.end(), '.', '-');
    return "velmora-" + device_name + "-" + device_id;
}

asio::awaitable<void> peer_listener(fw::AppHandle app) {
    const auto executor = co_await asio::this_coro::executor;
    std::optional<tcp::acceptor> listener = bind_listener(executor);
    if (!listener) {
        co_return;
    }
    boost::system::error_code ec;
    const std::uint16_t port = listener->local_endpoint(ec).port();  // 0 when unreadable
    std::string device_name = read_device_name();
    const std::string device_id = load_or_create_device_id(app);
    std::string instance = instance_name(device_name, device_id);

    P2pState& state = registered_state(app);
    // Stored before the worker starts; the name is copied into the state because it is moved into
    // the worker's arguments below.
    state.port.with([&](std::uint16_t& stored) { stored = port; });
    state.device_name.with([&](std::string& stored) { stored = device_name; });

    std::thread(mdns_worker,
                MdnsWorkerArgs{app, std::move(instance), std::move(device_name), "desktop", port})
        .detach();

    // Named first: temporaries inside a co_await expression trip GCC 12's coroutine lowering.
    asio::awaitable<void> accepting = accept_peers(std::move(*listener), std::move(app));
    co_await std::move(accepting);
}

asio::awaitable<void> accept_peers(tcp::acceptor listener, fw::AppHandle app, PeerLimits limits) {
    std::uint64_t next_conn_id = 0;
    // The slots handed out share ownership of the counts, so a connection may outlast this
    // coroutine.
    ConnectionSlots slots(limits.max_connections, limits.max_connections_per_address);
    asio::steady_timer pause(listener.get_executor());
    boost::system::error_code ec;
    while (true) {
        // The socket is created on the connection's strand, so its handlers and the coroutine
        // spawned there never run at the same time, even with several threads.
        const asio::any_io_executor strand = asio::make_strand(listener.get_executor());
        tcp::socket socket =
            co_await listener.async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
        // Closing the listener cancels the pending accept, which is the one return from this loop.
        if (ec == asio::error::operation_aborted) {
            co_return;
        }
        if (ec) {
            // Out of descriptors, say: they come back as connections end, and the port stays
            // advertised meanwhile.
            pause.expires_after(limits.accept_retry);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        if (ec) {
            continue;  // gone already
        }
        std::optional<ConnectionSlot> slot = slots.take(remote.address().to_string());
        if (!slot) {
            continue;  // over a cap: the socket closes here, unanswered and unnumbered
        }
        ++next_conn_id;
        // The connection takes its socket and slot along. The empty handler drops an exception
        // that ends it, so one failed connection does not disturb the others.
        asio::co_spawn(strand,
                       peer_server(std::move(socket), next_conn_id, app, std::move(*slot), limits),
                       [](std::exception_ptr) {});
    }
}

}  // namespace velmora
