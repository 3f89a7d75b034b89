/*
 * Accepts connections without end and starts one session coroutine for each, which sends every
 * message back before it reads the next. A read or write error, including the peer's close, leaves
 * the loop as an exception and destroys the stream with its socket.
 */
#include "bare_echo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace bench {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

asio::awaitable<void> session(asio::ip::tcp::socket socket) {
    websocket::stream<asio::ip::tcp::socket, false> stream(std::move(socket));
    stream.auto_fragment(false);
    stream.read_message_max(std::size_t{64} << 20);
    co_await stream.async_accept(asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    while (true) {
        co_await stream.async_read(buffer, asio::use_awaitable);
        // Keeps the reply's kind, text or binary, the same as the message just read.
        stream.text(stream.got_text());
        co_await stream.async_write(buffer.data(), asio::use_awaitable);
        // async_read appends, so without this the next reply would repeat earlier messages.
        buffer.clear();
    }
}

}  // namespace

asio::awaitable<void> bare_echo_server(asio::ip::tcp::acceptor listener) {
    while (true) {
        const asio::any_io_executor strand = asio::make_strand(listener.get_executor());
        asio::ip::tcp::socket socket = co_await listener.async_accept(strand, asio::use_awaitable);
        asio::co_spawn(strand, session(std::move(socket)), asio::detached);
    }
}

}  // namespace bench
