#include "p2p/message_event.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velmora {
namespace {

// JSON string escaping as the JSON library writes it, built for texts of up to 64 MiB: the
// library's serialiser goes byte by byte and copies the text several times over.

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

bool is_special(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

// Whether one of the eight bytes is special: (w - n) & ~w & highs is non-zero exactly when
// some byte of w is below n.
bool has_special(std::uint64_t word) {
    const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - ones * n) & ~w & highs; };
    return (below(word, 0x20) | below(word ^ (ones * '"'), 1) | below(word ^ (ones * '\\'), 1)) !=
           0;
}

void append_escape(std::string& out, char c) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append("\\u00");
            out.push_back(hex[static_cast<unsigned char>(c) >> 4]);
            out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
    }
}

// Large messages are mostly base64 text, with nothing to escape: eight bytes are checked at a
// step and the runs between escapes are copied whole.
void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (!has_special(word)) {
                i += 8;
                continue;
            }
        }
        for (const std::size_t end = std::min(i + 8, text.size()); i < end; ++i) {
            if (is_special(text[i])) {
                out.append(text.data() + start, i - start);
                append_escape(out, text[i]);
                start = i + 1;
            }
        }
    }
    out.append(text.data() + start, text.size() - start);
    out.push_back('"');
}

}  // namespace

std::string serialize_p2p_message(const P2pMessagePayload& payload) {
    std::string json;
    json.reserve(payload.message.size() + 48);
    json.append("{\"conn_id\":").append(std::to_string(payload.conn_id)).append(",\"message\":");
    append_json_string(json, payload.message);
    json.push_back('}');
    return json;
}

fw::EventPayload p2p_message_event(const P2pMessagePayload& payload) {
    if (!fw::fits_beside(payload.message)) {
        return serialize_p2p_message(payload);
    }
    return {"{\"conn_id\":" + std::to_string(payload.conn_id) + "}", "message",
            std::string(payload.message)};
}

}  // namespace velmora
