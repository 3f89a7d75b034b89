/*
 * Reads one HTTP request from a fresh socket, decides whether it is an acceptable WebSocket
 * upgrade, and writes the 101 answer by hand. The caller first obtains a request from the reading
 * half, which returns a rebuilt copy and not the peer's own, and then passes that copy to the
 * writing half, which derives the accept value from its key. Socket errors come back as values:
 * reading turns them into no request, writing returns the code.
 */
#include "p2p/handshake.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

namespace velmora {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

// The library refuses longer keys with an answer of its own, so they are refused here first.
constexpr std::size_t key_max = 24;
// Breaks the build if the library's limit changes, instead of letting the two drift apart.
static_assert(key_max == boost::beast::websocket::detail::sec_ws_key_type::static_capacity);

bool has_token(const UpgradeRequest& request, http::field field, const char* token) {
    const auto it = request.find(field);
    // Matches one entry of a comma-separated list regardless of case, so "keep-alive, Upgrade"
    // passes for "upgrade".
    return it != request.end() && http::token_list{it->value()}.exists(token);
}

bool is_acceptable(const UpgradeRequest& request) {
    const auto key = request.find(http::field::sec_websocket_key);
    const auto version = request.find(http::field::sec_websocket_version);
    // 11 stands for HTTP/1.1. The iterators are compared with end() before they are read, so the
    // order of these conditions matters.
    return request.method() == http::verb::get && request.version() >= 11 &&
           has_token(request, http::field::connection, "upgrade") &&
           has_token(request, http::field::upgrade, "websocket") && version != request.end() &&
           version->value() == "13" && key != request.end() && key->value().size() <= key_max &&
           request.find(http::field::origin) == request.end();
}

// Only what the library checks, in the form it insists on (HTTP/1.1 and a Host field), so
// that its accept cannot fail on a request accepted here and answer it with an error.
UpgradeRequest normalized(const UpgradeRequest& request) {
    UpgradeRequest upgrade{http::verb::get, request.target(), 11};
    // A missing Host reads as an empty string here, so the field is present in either case.
    upgrade.set(http::field::host, request[http::field::host]);
    upgrade.set(http::field::connection, "upgrade");
    upgrade.set(http::field::upgrade, "websocket");
    upgrade.set(http::field::sec_websocket_version, "13");
    upgrade.set(http::field::sec_websocket_key, request[http::field::sec_websocket_key]);
    return upgrade;
}

}  // namespace

asio::awaitable<std::optional<UpgradeRequest>> read_upgrade_request(asio::ip::tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    boost::beast::error_code ec;
    co_await http::async_read(socket, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    // Bytes left in the buffer came after the request; the buffer ends with this coroutine, so
    // they could not reach the WebSocket stream.
    if (ec || buffer.size() != 0 || !is_acceptable(parser.get())) {
        co_return std::nullopt;
    }
    co_return normalized(parser.get());
}

asio::awaitable<boost::system::error_code> write_upgrade_answer(asio::ip::tcp::socket& socket,
                                                                const UpgradeRequest& request) {
    websocket::detail::sec_ws_accept_type accept;
    // Needs a key of at most `key_max` bytes, which holds for a request from
    // `read_upgrade_request`.
    websocket::detail::make_sec_ws_accept(accept, request[http::field::sec_websocket_key]);
    // Held in the coroutine's frame until the write ends, because the buffer only refers to it.
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        std::string(accept.data(), accept.size()) + "\r\n\r\n";
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(answer),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace velmora
