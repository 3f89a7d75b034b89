// Echo throughput of one connection: the peer link's native path (read, "p2p-message", the
// echo listener's `p2p_send`, queue, writer) against a bare echo server, in the same run.
// Prints one line per text size with the median throughputs and their ratio.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../median.hpp"
#include "bare_echo.hpp"
#include "echo_listener.hpp"
#include "framework/core.hpp"
#include "framework/runtime.hpp"
#include "p2p/listener.hpp"
#include "p2p/message_memory.hpp"
#include "p2p/state.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Load {
    const char* label;
    std::size_t size;
    int count;
    int window;  // texts in flight
};

// BENCH_ROUNDS rounds (default 7) of each server; the first round is a warm-up.
int rounds() {
    const char* set = std::getenv("BENCH_ROUNDS");
    return set != nullptr && std::atoi(set) >= 2 ? std::atoi(set) : 7;
}

using Client = websocket::stream<tcp::socket>;

// The load's texts, with at most `load.window` of them unanswered.
asio::awaitable<void> send_all(Client& client, const Load& load, int& in_flight,
                               asio::steady_timer& room) {
    const std::string text(load.size, 'a');
    for (int sent = 0; sent < load.count; ++sent) {
        while (in_flight >= load.window) {
            boost::system::error_code woken;
            co_await room.async_wait(asio::redirect_error(asio::use_awaitable, woken));
        }
        ++in_flight;
        co_await client.async_write(asio::buffer(text), asio::use_awaitable);
    }
}

asio::awaitable<void> read_all(Client& client, const Load& load, int& in_flight,
                               asio::steady_timer& room) {
    boost::beast::flat_buffer buffer;
    for (int received = 0; received < load.count; ++received) {
        co_await client.async_read(buffer, asio::use_awaitable);
        if (buffer.size() != load.size) {
            throw std::runtime_error("an echo of the wrong size");
        }
        buffer.clear();
        --in_flight;
        room.cancel();
    }
}

// Echoes the load once over a new connection; MB/s of echoed text.
asio::awaitable<double> run_load(std::uint16_t port, Load load) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    Client client(executor);
    const tcp::endpoint server{asio::ip::address_v4::loopback(), port};
    co_await client.next_layer().async_connect(server, asio::use_awaitable);
    client.next_layer().set_option(tcp::no_delay(true));
    client.read_message_max(std::size_t{64} << 20);
    client.auto_fragment(false);
    co_await client.async_handshake("127.0.0.1", "/", asio::use_awaitable);
    int in_flight = 0;
    asio::steady_timer room(executor, asio::steady_timer::time_point::max());
    const Clock::time_point start = Clock::now();
    // Named first: temporaries inside a co_await expression trip GCC 12's coroutine lowering.
    auto both = send_all(client, load, in_flight, room) && read_all(client, load, in_flight, room);
    co_await std::move(both);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_await client.async_close(websocket::close_code::normal, asio::use_awaitable);
    co_return static_cast<double>(load.size) * load.count / seconds / 1e6;
}

double measure(asio::io_context& client_io, std::uint16_t port, const Load& load) {
    auto result = asio::co_spawn(client_io, run_load(port, load), asio::use_future);
    client_io.restart();
    client_io.run();
    return result.get();
}

}  // namespace

int main(int argc, char** argv) {
    // An argument picks one load by its label ("1KiB" or "1MiB").
    const std::string only = argc > 1 ? argv[1] : "";
    velmora::keep_message_memory();  // as the program does at start-up
    auto core = std::make_shared<fw::Core>();
    auto state = std::make_shared<velmora::P2pState>();
    core->states.emplace(typeid(velmora::P2pState), state);
    bench::start_echo_listener(*state);

    const asio::ip::tcp::endpoint loopback{asio::ip::address_v4::loopback(), 0};
    tcp::acceptor native(fw::runtime::io(), loopback);
    tcp::acceptor bare(fw::runtime::io(), loopback);
    const std::uint16_t native_port = native.local_endpoint().port();
    const std::uint16_t bare_port = bare.local_endpoint().port();
    fw::runtime::spawn(velmora::accept_peers(std::move(native), fw::AppHandle(core)));
    fw::runtime::spawn(bench::bare_echo_server(std::move(bare)));

    asio::io_context client_io;
    const Load loads[] = {{"1KiB", 1024, 20000, 64}, {"1MiB", 1 << 20, 300, 8}};
    for (const Load& load : loads) {
        if (!only.empty() && only != load.label) {
            continue;
        }
        std::vector<double> velmora;
        std::vector<double> baseline;
        for (int round = 0, total = rounds(); round < total; ++round) {
            // Alternating the order cancels any advantage of going first.
            const bool native_first = round % 2 == 0;
            const double a = measure(client_io, native_first ? native_port : bare_port, load);
            const double b = measure(client_io, native_first ? bare_port : native_port, load);
            if (round > 0) {
                velmora.push_back(native_first ? a : b);
                baseline.push_back(native_first ? b : a);
            }
        }
        const double v = median(velmora);
        const double b = median(baseline);
        std::printf("echo_%s_MBps velmora=%.1f bare=%.1f ratio=%.3f\n", load.label, v, b, v / b);
        std::fflush(stdout);
    }
    return 0;
}
