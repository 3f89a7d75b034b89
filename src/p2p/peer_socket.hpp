// The TCP socket under a peer connection's WebSocket stream. It passes everything through, with
// one exception: while its answer is held back, the writes of the library's handshake answer are
// dropped, because the library always adds a Server field that names it; the connection writes
// its own answer instead (`write_upgrade_answer`).
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <utility>

namespace velmora {

class PeerSocket {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using next_layer_type = boost::asio::ip::tcp::socket;

    explicit PeerSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    next_layer_type& next_layer() noexcept { return socket_; }

    // While set, writes complete at once as if written, and nothing reaches the peer.
    void drop_writes(bool drop) { dropping_ = drop; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        if (!dropping_) {
            return socket_.async_write_some(buffers, std::forward<Token>(token));
        }
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, std::size_t size) {
                const auto executor =
                    boost::asio::get_associated_executor(handler, socket_.get_executor());
                boost::asio::post(executor, [handler = std::move(handler), size]() mutable {
                    std::move(handler)(boost::system::error_code{}, size);
                });
            },
            token, boost::asio::buffer_size(buffers));
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        return socket_.read_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return socket_.read_some(buffers);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return dropping_ ? boost::asio::buffer_size(buffers) : socket_.write_some(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return dropping_ ? boost::asio::buffer_size(buffers) : socket_.write_some(buffers);
    }

private:
    boost::asio::ip::tcp::socket socket_;
    bool dropping_ = false;
};

// The closing handshake's end, as on the plain socket.
inline void teardown(boost::beast::role_type role, PeerSocket& socket,
                     boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, socket.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, PeerSocket& socket, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

}  // namespace velmora
