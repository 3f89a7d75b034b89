// The JSON forms in which pages send WebSocket messages and receive them as events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/event_payload.hpp"
#include "framework/result.hpp"

namespace fw::extensions::websocket {

enum class Kind { text, binary, ping, pong, close };

struct Message {
    Kind kind = Kind::text;
    std::string data;        // the text, the bytes, or the close reason
    std::uint16_t code = 0;  // close only: 0 for a close frame without a status
};

// The value as a whole number from 0 up, or none.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

// Reads a message a page sends; the error text says what was expected.
result<Message> parse_message(const nlohmann::json& value);

// The event payload for a received message, close included; a text goes beside the JSON.
EventPayload event_payload(Message message);

}  // namespace fw::extensions::websocket
