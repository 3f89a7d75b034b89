// The baseline: the plainest echo server on the same WebSocket library and runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace bench {

boost::asio::awaitable<void> bare_echo_server(boost::asio::ip::tcp::acceptor listener);

}  // namespace bench
