/*
 * Converts between bytes and base64 text, accepting only the canonical form. decode_base64 checks
 * the whole text before it produces a byte: first the symbols and their order, then the length,
 * the padding and the unused bits. Its final loop can therefore look symbols up without checking
 * them again, and whatever encode_base64 writes decodes back to the same bytes.
 */
#include "convert/base64.hpp"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int not_a_symbol = -1;

// Has an entry for each of the 256 byte values, so a lookup needs no range check; the index must
// go through unsigned char, as a plain char may be negative.
constexpr std::array<int, 256> symbol_values = [] {
    std::array<int, 256> values{};
    values.fill(not_a_symbol);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return values;
}();

int value_of(char c) {
    return symbol_values[static_cast<unsigned char>(c)];
}

// The byte is given as a number: "!" at offset 4 reads "Invalid symbol 33, offset 4."
std::string symbol_error(const char* kind, char c, std::size_t offset) {
    return std::string(kind) + " " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
           std::to_string(offset) + ".";
}

}  // namespace

std::variant<std::string, Base64Error> decode_base64(std::string_view text) {
    // Symbols run up to the first "="; from there only "=" may follow.
    const std::size_t symbols = std::min(text.find('='), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool symbol_expected = i < symbols;
        // In "QQ=A" the stray "A" puts the blame on the "=" at offset 2, whereas in "QQ=!" the "!"
        // at offset 3 is itself reported.
        if (symbol_expected ? value_of(text[i]) == not_a_symbol : text[i] != '=') {
            // A symbol after the padding makes that padding the misplaced byte.
            const std::size_t at =
                symbol_expected || value_of(text[i]) == not_a_symbol ? i : symbols;
            return Base64Error{symbol_error("Invalid symbol", text[at], at)};
        }
    }
    const std::size_t remainder = symbols % 4;
    if (remainder == 1) {
        // Six bits cannot make a byte.
        return Base64Error{"Invalid input length: " + std::to_string(symbols)};
    }
    const std::size_t padding = text.size() - symbols;
    // Two leftover symbols need two "=", three need one; the outer % 4 turns the 4 of a full group
    // into 0.
    if (padding != (4 - remainder) % 4) {
        return Base64Error{"Invalid padding"};
    }
    if (remainder != 0) {
        // Two symbols hold 12 bits for one byte, leaving 4 unused; three hold 18 for two bytes,
        // leaving 2. "QQ==" passes, but "QR==" fails, as R is 17 and has its lowest bit set.
        const int unused_bits_mask = remainder == 2 ? 0x0F : 0x03;
        if ((value_of(text[symbols - 1]) & unused_bits_mask) != 0) {
            return Base64Error{symbol_error("Invalid last symbol", text[symbols - 1], symbols - 1)};
        }
    }

    std::string bytes;
    bytes.reserve(symbols / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int pending = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Bits already written out stay above the pending ones and drop off the top in time, which
        // is why the byte is masked below.
        bits = (bits << 6) | static_cast<std::uint32_t>(value_of(text[i]));
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
    return bytes;
}

std::string encode_base64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text.push_back(alphabet[(group >> shift) & 0x3F]);
        }
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero, which gives the zero pad bits the decoder insists on: "A"
        // becomes "QQ==".
        const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        text.push_back(alphabet[(group >> 18) & 0x3F]);
        text.push_back(alphabet[(group >> 12) & 0x3F]);
        text.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        text.push_back('=');
    }
    return text;
}

}  // namespace velmora
