#include "framework/call_message.hpp"

#include <cstdint>
#include <optional>

namespace fw {
namespace {

using json = nlohmann::json;

error malformed(std::string_view reason) {
    return error{"malformed command call: " + std::string(reason)};
}

// The parsed text, or none when it is not JSON or nests deeper than `max_depth`. The depth is
// checked while parsing: a value nested too deep is never built.
std::optional<json> parse_bounded(std::string_view text, int max_depth, bool& too_deep) {
    const json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json&) {
        const bool opens =
            event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
        if (opens && depth >= max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    auto parsed = json::parse(text, bound, false);
    if (parsed.is_discarded() || too_deep) {
        return std::nullopt;
    }
    return parsed;
}

// Integers only, unsigned or signed (as "-0" parses); a value above 2^63 reads as negative.
std::optional<unsigned char> byte_value(const json& value) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > 255) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(number);
}

std::optional<Bytes> byte_values(const json& values) {
    if (!values.is_array()) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(values.size());
    for (const json& value : values) {
        const auto byte = byte_value(value);
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(*byte);
    }
    return bytes;
}

}  // namespace

result<CallMessage> parse_call_message(std::string_view text, const CallLimits& limits) {
    if (text.size() > limits.max_bytes) {
        return malformed("larger than " + std::to_string(limits.max_bytes) + " bytes");
    }
    bool too_deep = false;
    auto message = parse_bounded(text, limits.max_depth, too_deep);
    if (too_deep) {
        return malformed("nested deeper than " + std::to_string(limits.max_depth) + " levels");
    }
    if (!message || !message->is_object()) {
        return malformed("not a JSON object");
    }
    const auto name = message->find("cmd");
    if (name == message->end() || !name->is_string()) {
        return malformed("`cmd` is not a string");
    }
    CallMessage call{name->get<std::string>(), json::object()};
    if (const auto bytes = message->find("bytes"); bytes != message->end()) {
        auto payload = byte_values(*bytes);
        if (!payload) {
            return malformed("`bytes` is not an array of integers from 0 to 255");
        }
        call.args = std::move(*payload);
    } else if (auto args = message->find("args"); args != message->end()) {
        call.args = std::move(*args);
    }
    return call;
}

}  // namespace fw
