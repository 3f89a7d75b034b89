// WebSocket frames read straight off the socket, so tests see where a sender cut its messages:
// WebSocket libraries join the frames of a message before anyone sees them.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace websocket_frames {

constexpr std::size_t MiB = std::size_t{1} << 20;

struct Frame {
    std::uint8_t opcode = 0;  // 0 continuation, 1 text, 2 binary
    bool fin = false;
    std::string payload;  // unmasked
};

// What a frame looks like apart from its payload's bytes.
struct Shape {
    std::uint8_t opcode = 0;
    bool fin = false;
    std::size_t size = 0;
    bool operator==(const Shape&) const = default;
};
void PrintTo(const Shape& shape, std::ostream* os);

// Reads the frames of one message, up to the one with `fin`. Throws when the socket fails.
std::vector<Frame> read_message_frames(boost::asio::ip::tcp::socket& socket);

std::vector<Shape> shapes(const std::vector<Frame>& frames);
std::string joined_payload(const std::vector<Frame>& frames);

// How a sender that caps frames at 16 MiB must cut texts around that size.
struct Cut {
    std::size_t size;
    std::vector<std::size_t> frames;  // the sizes the text is cut into
};
void PrintTo(const Cut& cut, std::ostream* os);
inline const std::vector<Cut> long_texts = {
    {16 * MiB, {16 * MiB}},
    {16 * MiB + 1, {16 * MiB, 1}},
    {40 * MiB, {16 * MiB, 16 * MiB, 8 * MiB}},
};

// The frames of a text message cut after each of `sizes`: text first, continuations after,
// `fin` on the last.
std::vector<Shape> text_frames(const std::vector<std::size_t>& sizes);

// A valid UTF-8 text of `size` bytes, ASCII but for a two-byte character across every multiple
// of 1 MiB, so that a cut there falls inside a character.
std::string text_of_size(std::size_t size);

}  // namespace websocket_frames
