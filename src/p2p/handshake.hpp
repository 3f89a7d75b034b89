// The opening request of a peer connection, read by us so that a refusal writes nothing: the
// WebSocket library would answer refused requests with an HTTP error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <optional>

namespace velmora {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// The request to hand to the WebSocket library's accept, or none when the connection must be
// closed without an answer: a read error, bytes after the request, a request that is not a
// WebSocket upgrade, or one that carries an Origin field (a browser's page, never a peer).
boost::asio::awaitable<std::optional<UpgradeRequest>> read_upgrade_request(
    boost::asio::ip::tcp::socket& socket);

}  // namespace velmora
