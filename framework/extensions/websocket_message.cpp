/*
 * Converts WebSocket messages between their JSON form and the Message struct, in both directions.
 * parse_message picks a kind by its "type" name, then reads "data" as that kind needs: a string
 * for text, an object or null for a close, an array of byte values for the rest. event_payload
 * goes the other way through the same type_names table, so both directions agree on the names.
 * Malformed input comes back as an error value, and the size limits of control frames are applied
 * when parsing.
 */
#include "framework/extensions/websocket_message.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "framework/modules/command_args.hpp"

namespace fw::extensions::websocket {
namespace {

using json = nlohmann::json;

// event_payload dereferences its lookup here without an end check, so a kind added to the enum
// needs an entry too.
constexpr std::array<std::pair<Kind, std::string_view>, 5> type_names{{
    {Kind::text, "Text"},
    {Kind::binary, "Binary"},
    {Kind::ping, "Ping"},
    {Kind::pong, "Pong"},
    {Kind::close, "Close"},
}};

// Limits of control frames: 125 payload bytes, of which a close status takes 2.
constexpr std::size_t control_payload_max = 125;
constexpr std::size_t close_reason_max = 123;

error unexpected_form() {
    return error{
        "expected {\"type\":\"Text\",\"data\":string}, "
        "{\"type\":\"Binary\"|\"Ping\"|\"Pong\",\"data\":[bytes]} or "
        "{\"type\":\"Close\",\"data\":{\"code\":1000..4999,\"reason\":string} or null}"};
}

// One bad element rejects the whole array: [1, 256] gives none. An empty array gives an empty
// string, which is a valid payload and differs from none.
std::optional<std::string> bytes_of(const json& data) {
    if (!data.is_array()) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(data.size());
    for (const auto& item : data) {
        const auto byte = whole_number(item);
        if (!byte || *byte > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

// Null gives code 0. An object cannot produce that value, as codes below 1000 are refused, so 0
// stays free to mean "no status".
result<Message> parse_close(const json& data) {
    if (data.is_null()) {
        return Message{Kind::close, "", 0};
    }
    const auto code =
        data.is_object() && data.contains("code") ? whole_number(data["code"]) : std::nullopt;
    if (!code || *code < 1000 || *code > 4999) {
        return unexpected_form();
    }
    std::string reason;
    // A code was found, so data is an object by now. A missing reason and a null one both count as
    // empty.
    if (const auto it = data.find("reason"); it != data.end() && !it->is_null()) {
        if (!it->is_string()) {
            return unexpected_form();
        }
        reason = it->get<std::string>();
    }
    // The size counts bytes, not characters: 62 two-byte characters make 124 and are refused.
    if (reason.size() > close_reason_max) {
        return error{"a close reason holds at most 123 bytes"};
    }
    return Message{Kind::close, std::move(reason), static_cast<std::uint16_t>(*code)};
}

}  // namespace

std::optional<std::uint64_t> whole_number(const json& value) {
    // Pages send unsigned numbers; values built in C++ may hold them signed.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

result<Message> parse_message(const json& value) {
    // Takes the place of a missing "data", which then reads as null: accepted for a close, refused
    // for the other kinds.
    static const json none;
    // A value that is not an object yields end(), which the lambda tests before dereferencing. It
    // then matches no name and is refused before "data" is looked up.
    const auto type = value.is_object() ? value.find("type") : value.end();
    const auto named = std::find_if(type_names.begin(), type_names.end(), [&](const auto& entry) {
        return type != value.end() && *type == entry.second;
    });
    if (named == type_names.end()) {
        return unexpected_form();
    }
    const auto data_it = value.find("data");
    const json& data = data_it == value.end() ? none : *data_it;
    switch (named->first) {
        case Kind::close:
            return parse_close(data);
        case Kind::text:
            if (!data.is_string()) {
                return unexpected_form();
            }
            return Message{Kind::text, data.get<std::string>(), 0};
        default:
            break;
    }
    auto bytes = bytes_of(data);
    if (!bytes) {
        return unexpected_form();
    }
    if (named->first != Kind::binary && bytes->size() > control_payload_max) {
        return error{"a ping or pong holds at most 125 bytes"};
    }
    return Message{named->first, std::move(*bytes), 0};
}

EventPayload event_payload(Message message) {
    const auto named = std::find_if(type_names.begin(), type_names.end(),
                                    [&](const auto& entry) { return entry.first == message.kind; });
    json payload = {{"type", named->second}};
    switch (message.kind) {
        case Kind::text:
            // The JSON holds just the type here; the text travels beside it, with "data" as its
            // key.
            return {modules::json_text(payload), "data", std::move(message.data)};
        case Kind::close:
            payload["data"] =
                message.code == 0 ? json() : json{{"code", message.code}, {"reason", message.data}};
            break;
        default:
            // Unsigned elements make a JSON array of numbers from 0 to 255: byte 0xFF becomes 255,
            // not -1. Passing the string itself would make a JSON string.
            payload["data"] = std::vector<unsigned char>(message.data.begin(), message.data.end());
    }
    return modules::json_text(payload);
}

}  // namespace fw::extensions::websocket
