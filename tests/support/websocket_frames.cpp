/*
 * Takes WebSocket messages apart on the wire and builds the frame lists and texts that tests
 * compare them with. A message is read frame by frame with blocking reads, in wire order: two
 * header bytes, any longer length, any mask key, then the payload. Each read must take its exact
 * count of bytes, or the next one starts in the middle of a frame.
 */
#include "support/websocket_frames.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>

#include <array>

namespace websocket_frames {
namespace {

namespace asio = boost::asio;

std::uint64_t read_length(asio::ip::tcp::socket& socket, std::uint8_t short_length) {
    // Lengths up to 125 sit in the header itself; the read below then asks for zero bytes and
    // returns at once.
    const std::size_t bytes = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
    std::array<std::uint8_t, 8> extended{};
    asio::read(socket, asio::buffer(extended.data(), bytes));
    std::uint64_t length = bytes == 0 ? short_length : 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // The highest byte comes first: bytes 1 and 0 give (1 << 8) | 0, or 256.
        length = (length << 8) | extended[i];
    }
    return length;
}

Frame read_frame(asio::ip::tcp::socket& socket) {
    std::array<std::uint8_t, 2> head{};
    asio::read(socket, asio::buffer(head));
    Frame frame;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0f;
    const bool masked = (head[1] & 0x80) != 0;
    const std::uint64_t length = read_length(socket, head[1] & 0x7f);
    std::array<std::uint8_t, 4> key{};
    if (masked) {
        asio::read(socket, asio::buffer(key));
    }
    frame.payload.resize(length);
    asio::read(socket, asio::buffer(frame.payload));
    // Plain pointers: this loop runs over every byte, in sanitizer builds too.
    char* data = frame.payload.data();
    const std::uint8_t* mask = key.data();
    for (std::size_t i = 0; masked && i < length; ++i) {
        data[i] = static_cast<char>(data[i] ^ mask[i % 4]);
    }
    return frame;
}

}  // namespace

void PrintTo(const Shape& shape, std::ostream* os) {
    *os << "{opcode " << int{shape.opcode} << (shape.fin ? ", fin, " : ", ") << shape.size
        << " bytes}";
}

void PrintTo(const Cut& cut, std::ostream* os) {
    *os << cut.size << " bytes";
}

std::vector<Frame> read_message_frames(asio::ip::tcp::socket& socket) {
    std::vector<Frame> frames;
    do {
        frames.push_back(read_frame(socket));
    } while (!frames.back().fin);
    return frames;
}

std::vector<Shape> shapes(const std::vector<Frame>& frames) {
    std::vector<Shape> out;
    for (const Frame& frame : frames) {
        out.push_back({frame.opcode, frame.fin, frame.payload.size()});
    }
    return out;
}

std::string joined_payload(const std::vector<Frame>& frames) {
    std::string out;
    for (const Frame& frame : frames) {
        out += frame.payload;
    }
    return out;
}

std::vector<Shape> text_frames(const std::vector<std::size_t>& sizes) {
    std::vector<Shape> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Sizes 5 and 3 give opcode 1 without fin, then opcode 0 with it.
        out.push_back({static_cast<std::uint8_t>(i == 0 ? 1 : 0), i + 1 == sizes.size(), sizes[i]});
    }
    return out;
}

std::string text_of_size(std::size_t size) {
    std::string text(size, 'a');
    // Two letters give way to the two bytes of one character, so the size stays as asked. A text
    // of exactly 1 MiB gets none.
    for (std::size_t cut = MiB; cut < size; cut += MiB) {
        text.replace(cut - 1, 2, "\xc3\xa9");  // U+00E9
    }
    return text;
}

}  // namespace websocket_frames
