// Drives a real peer connection with what a peer sends: the input goes over a loopback socket to
// `peer_server`, and whatever it is, the connection must end in bounded time, give its slot
// back and unregister itself; the pages learn of the texts the peer sent, in order, and then
// of the close, once.
//
// An input with an odd first byte is the whole byte stream, handshake included. Otherwise a
// valid upgrade request goes first, its answer is awaited, and the rest of the input is the
// frames that follow. Bits 1 and 2 of the first byte make the page slow (it takes what waits
// for it only every 1 to 3 ms, so the connection stops reading at its small bounds), and bit 3
// makes it fail to take the first events it is handed, as a page out of descriptors would.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core.hpp"
#include "p2p/connection_slots.hpp"
#include "p2p/peer_server.hpp"
#include "p2p/state.hpp"
#include "support/fake_backend.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Far beyond the handshake time limit below, which bounds every wait of the connection.
constexpr auto run_bound = std::chrono::seconds(5);
constexpr auto client_deadline = std::chrono::seconds(2);

constexpr std::string_view upgrade_request =
    "GET /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "peer_fuzzer: %s\n", what);
        std::abort();
    }
}

struct Harness {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
    std::shared_ptr<velmora::P2pState> state = std::make_shared<velmora::P2pState>();
    fw::AppHandle app = [this] {
        auto core = std::make_shared<fw::Core>();
        core->states.emplace(typeid(velmora::P2pState), state);
        return fw::AppHandle(core);
    }();
    velmora::ConnectionSlots slots{1, 1};
    velmora::PeerLimits limits{.max_connections = 1,
                               .handshake_timeout = std::chrono::milliseconds(200),
                               .accept_retry = std::chrono::milliseconds(10),
                               .page_backlog_max = 4096,
                               .page_events_max = 4};
    std::uint64_t conn_id = 0;
};

Harness& harness() {
    static Harness* const made = new Harness;  // never destroyed: the runtime's threads hold on
    return *made;
}

// The peer's side: sends, half-closes, and reads until the server closes or the deadline.
// Yields whether the server accepted the upgrade; a refusal writes nothing.
asio::awaitable<bool> peer(tcp::socket& socket, bool raw, std::string_view bytes) {
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(client_deadline);
    deadline.async_wait([&socket](boost::system::error_code ec) {
        if (!ec) {
            socket.close();
        }
    });
    boost::system::error_code ec;
    std::string received;
    if (!raw) {
        co_await asio::async_write(socket, asio::buffer(upgrade_request),
                                   asio::redirect_error(asio::use_awaitable, ec));
        co_await asio::async_read_until(socket, asio::dynamic_buffer(received), "\r\n\r\n",
                                        asio::redirect_error(asio::use_awaitable, ec));
        require(received.starts_with("HTTP/1.1 101 "), "a valid upgrade request was refused");
    }
    co_await asio::async_write(socket, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_send, ec);
    co_await asio::async_read(socket, asio::dynamic_buffer(received),
                              asio::redirect_error(asio::use_awaitable, ec));
    deadline.cancel();
    const bool upgraded = received.starts_with("HTTP/1.1 101 ");
    require(upgraded || received.empty(), "a refused request got an answer");
    co_return upgraded;
}

// Stands in for a page that takes its events late, until the connection has ended.
asio::awaitable<void> slow_page(std::chrono::milliseconds every, bool fail_first,
                                const bool& ended) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    bool handed = !fail_first;
    while (!ended) {
        timer.expires_after(every);
        co_await timer.async_wait(asio::use_awaitable);
        fake_backend::release_pages(handed);
        handed = true;
    }
}

// The text messages in `frames` as a correct server reads them, up to the first frame that is
// incomplete or that such a server would refuse. A server that stops earlier, at a limit or a
// check not made here, has delivered a prefix of these.
std::vector<std::string> texts_in(std::string_view frames) {
    std::vector<std::string> texts;
    std::string message;
    int kind = 0;  // 0 outside a message, else the opcode that began it
    std::size_t at = 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(frames[at + i]); };
    while (at + 2 <= frames.size()) {
        const bool fin = (byte(0) & 0x80) != 0;
        const int opcode = byte(0) & 0x0F;
        std::uint64_t length = byte(1) & 0x7F;
        std::size_t header = 2;
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if ((byte(0) & 0x70) != 0 || (byte(1) & 0x80) == 0 ||
            at + header + extra + 4 > frames.size()) {
            break;  // reserved bits, an unmasked frame, or a cut header
        }
        if (extra != 0) {
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) {
                length = length << 8 | byte(2 + i);
            }
        }
        header += extra;
        const std::size_t mask = at + header;
        header += 4;
        if (length > frames.size() - at - header) {
            break;
        }
        std::string payload(frames.substr(at + header, length));
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(payload[i] ^ frames[mask + i % 4]);
        }
        at += header + length;
        if (opcode >= 8) {
            if (opcode > 10 || !fin || length > 125 || opcode == 8) {
                break;  // a bad control frame, or the close that ends the reading
            }
            continue;  // ping or pong
        }
        if (opcode > 2 || (opcode == 0) == (kind == 0)) {
            break;  // a reserved opcode, or a continuation out of place
        }
        kind = opcode == 0 ? kind : opcode;
        message += payload;
        if (fin) {
            if (kind == 1) {
                texts.push_back(std::move(message));
            }
            message.clear();
            kind = 0;
        }
    }
    return texts;
}

// The events of connection `id`: the texts it sent, in order, while open; then at most one
// close, and a close for every connection that was upgraded.
void check_events(std::uint64_t id, bool upgraded, const std::vector<std::string>& sent) {
    std::lock_guard lock(fake_backend::emitted_mutex());
    int closed = 0;
    std::size_t messages = 0;
    for (const auto& [name, payload] : fake_backend::emitted()) {
        if (name == "p2p-closed") {
            require(payload == std::to_string(id), "p2p-closed names another connection");
            ++closed;
            continue;
        }
        require(name == "p2p-message", "an event other than p2p-message or p2p-closed");
        require(closed == 0, "p2p-message after p2p-closed");
        // The JSON parser refuses strings that are not valid UTF-8.
        const auto event = nlohmann::json::parse(payload, nullptr, false);
        require(!event.is_discarded(), "p2p-message payload is not valid JSON with UTF-8 text");
        require(event.size() == 2 && event.value("conn_id", std::uint64_t{0}) == id &&
                    event.contains("message") && event["message"].is_string(),
                "p2p-message payload is not {conn_id, message} of this connection");
        require(messages < sent.size() && event["message"] == sent[messages],
                "p2p-message is not the next text the peer sent");
        ++messages;
    }
    require(closed <= 1, "more than one p2p-closed");
    require(closed == (upgraded ? 1 : 0), "an upgraded connection ended without p2p-closed");
    fake_backend::emitted().clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Harness& h = harness();
    const bool raw = (data[0] & 1) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    tcp::socket client(h.io);
    boost::system::error_code ec;
    client.connect(h.acceptor.local_endpoint(), ec);
    require(!ec, "no loopback connection");
    const auto strand = asio::make_strand(h.io);
    tcp::socket accepted = h.acceptor.accept(strand, ec);
    require(!ec, "no accepted connection");
    std::optional<velmora::ConnectionSlot> slot = h.slots.take("127.0.0.1");
    require(slot.has_value(), "an earlier connection kept its slot");

    const std::uint64_t id = ++h.conn_id;
    bool ended = false;
    asio::co_spawn(strand,
                   velmora::peer_server(std::move(accepted), id, h.app, std::move(*slot), h.limits),
                   [&ended](std::exception_ptr failure) {
                       require(!failure, "peer_server ended with an exception");
                       ended = true;
                   });
    const int page_delay_ms = (data[0] >> 1) & 3;
    if (page_delay_ms != 0) {
        fake_backend::hold_pages(true);
        asio::co_spawn(
            h.io, slow_page(std::chrono::milliseconds(page_delay_ms), (data[0] & 8) != 0, ended),
            [](std::exception_ptr failure) { require(!failure, "the page failed"); });
    }
    bool upgraded = false;
    asio::co_spawn(h.io, peer(client, raw, bytes),
                   [&upgraded](std::exception_ptr failure, bool up) {
                       require(!failure, "the peer's side failed");
                       upgraded = up;
                   });
    h.io.restart();
    h.io.run_for(run_bound);
    require(h.io.stopped(), "the connection did not end within the bound");
    require(ended, "peer_server never ended");
    fake_backend::hold_pages(false);
    fake_backend::release_pages(true);

    require(h.slots.take("127.0.0.1").has_value(), "the connection kept its slot");
    require(h.state->conns.with([](auto& conns) { return conns.empty(); }),
            "the connection stayed registered");
    // A raw stream's frames start after the request, where a server that took them would read.
    const std::size_t request_end = raw ? bytes.find("\r\n\r\n") : 0;
    const std::string_view frames = request_end == std::string_view::npos ? std::string_view{}
                                    : raw ? bytes.substr(request_end + 4)
                                          : bytes;
    check_events(id, upgraded, texts_in(frames));
    return 0;
}
