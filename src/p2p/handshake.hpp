// The opening handshake of a peer connection, read and answered by us: the WebSocket library
// would answer refused requests with an HTTP error, and name itself in every answer.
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

// Writes the answer to an accepted request: the 101 with Upgrade, Connection and
// Sec-WebSocket-Accept and nothing else. Yields the write's error.
boost::asio::awaitable<boost::system::error_code> write_upgrade_answer(
    boost::asio::ip::tcp::socket& socket, const UpgradeRequest& request);

}  // namespace velmora
