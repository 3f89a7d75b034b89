// Writing a WebSocket message in frames of a bounded size: receivers may cap single frames well
// below the messages they accept.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <cstddef>

namespace fw {

// Writes `message` as one message with the stream's current opcode (text or binary): one frame
// when it holds at most `frame_max` bytes, otherwise frames of `frame_max` bytes and a shorter
// last one. Must be the stream's only write in flight and run on the stream's executor; pongs
// and a close that the stream's reads answer may fall between the frames, as the protocol
// allows.
template <class Stream>
boost::asio::awaitable<boost::beast::error_code> write_in_frames(Stream& stream,
                                                                 boost::asio::const_buffer message,
                                                                 std::size_t frame_max) {
    // The frames are cut here; the stream must not cut them again.
    stream.auto_fragment(false);
    boost::beast::error_code ec;
    bool last = false;
    while (!last && !ec) {
        const std::size_t size = std::min(message.size(), frame_max);
        last = size == message.size();
        co_await stream.async_write_some(
            last, boost::asio::buffer(message.data(), size),
            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        message += size;
    }
    co_return ec;
}

}  // namespace fw
