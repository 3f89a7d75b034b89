#include "framework/call_message.hpp"

#include "framework/utf8.hpp"

// The JSON library's compiled part; this is the only file that uses it.
#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace fw {
namespace {

using json = nlohmann::json;
namespace bj = boost::json;

error malformed(std::string_view reason) {
    return error{"malformed command call: " + std::string(reason)};
}

// Builds the nlohmann form of the text from the events of Boost.JSON's parser, which reads a
// long string several times faster. The values are those nlohmann's own parser gives: an
// integer written without a minus is unsigned, and whatever Boost.JSON reads as a double
// (integers beyond 64 bits, fractions, exponents) is read again by nlohmann, which refuses what
// overflows.
class Builder {
public:
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

    json& root() { return root_; }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }

    bool on_array_begin(bj::error_code&) { return open(json::array()); }
    bool on_array_end(std::size_t, bj::error_code&) { return close(); }
    bool on_object_begin(bj::error_code&) { return open(json::object()); }
    bool on_object_end(std::size_t, bj::error_code&) { return close(); }

    bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
        text_.append(part.data(), part.size());
        return true;
    }
    bool on_string(bj::string_view part, std::size_t, bj::error_code&) {
        if (text_.empty()) {
            add(json(std::string(part.data(), part.size())));
        } else {
            text_.append(part.data(), part.size());
            add(json(std::move(text_)));
            text_.clear();
        }
        return true;
    }
    bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
        key_.append(part.data(), part.size());
        return true;
    }
    bool on_key(bj::string_view part, std::size_t, bj::error_code&) {
        key_.append(part.data(), part.size());
        return true;
    }

    bool on_number_part(bj::string_view part, bj::error_code&) {
        number_.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t value, bj::string_view part, bj::error_code&) {
        // "-0" is signed zero to nlohmann, and 0 to Boost.JSON.
        const bool signed_text =
            (number_.empty() ? part : bj::string_view(number_)).starts_with('-');
        number_.clear();
        if (signed_text) {
            add(json(value));
        } else {
            add(json(static_cast<std::uint64_t>(value)));
        }
        return true;
    }
    bool on_uint64(std::uint64_t value, bj::string_view, bj::error_code&) {
        number_.clear();
        add(json(value));
        return true;
    }
    bool on_double(double, bj::string_view part, bj::error_code& ec) {
        number_.append(part.data(), part.size());
        auto value = json::parse(number_, nullptr, false);
        number_.clear();
        if (value.is_discarded()) {
            ec = bj::error::exponent_overflow;
            return false;
        }
        add(std::move(value));
        return true;
    }

    bool on_bool(bool value, bj::error_code&) {
        add(json(value));
        return true;
    }
    bool on_null(bj::error_code&) {
        add(json(nullptr));
        return true;
    }

    // Comments are not allowed by the parser's options.
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    // Places a value in the innermost open array or object, or as the whole document.
    json* add(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // A repeated key keeps its last value.
        json& member = parent.get_ref<json::object_t&>()[key_];
        key_.clear();
        member = std::move(value);
        return &member;
    }

    bool open(json&& container) {
        open_.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    json root_;
    std::vector<json*> open_;
    std::string key_;
    std::string text_;
    std::string number_;
};

// The text read by Boost.JSON, or none when it refuses it: the common case of a call, and
// several times faster on a long string.
std::optional<json> parse_fast(std::string_view text, int max_depth) {
    bj::parse_options options;
    options.max_depth = static_cast<std::size_t>(std::max(max_depth, 0));
    bj::basic_parser<Builder> parser(options);
    bj::error_code ec;
    const auto read = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || read != text.size()) {
        return std::nullopt;
    }
    return std::move(parser.handler().root());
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

// The parsed message, or the rejection text.
result<json> parse_object(std::string_view text, const CallLimits& limits) {
    if (text.size() > limits.max_bytes) {
        return malformed("larger than " + std::to_string(limits.max_bytes) + " bytes");
    }
    bool too_deep = false;
    // What Boost.JSON refuses is read again by nlohmann, whose verdict and reason stand: a text
    // nested too deep, and the few that only nlohmann reads (a byte order mark, a NUL byte after
    // the message, an exponent beyond any integer).
    auto message = parse_fast(text, limits.max_depth);
    if (!message) {
        message = parse_bounded(text, limits.max_depth, too_deep);
    }
    if (too_deep) {
        return malformed("nested deeper than " + std::to_string(limits.max_depth) + " levels");
    }
    if (!message || !message->is_object()) {
        return malformed("not a JSON object");
    }
    return std::move(*message);
}

result<CallMessage> call_of(json& message) {
    const auto name = message.find("cmd");
    if (name == message.end() || !name->is_string()) {
        return malformed("`cmd` is not a string");
    }
    CallMessage call{name->get<std::string>(), json::object()};
    if (const auto bytes = message.find("bytes"); bytes != message.end()) {
        auto payload = byte_values(*bytes);
        if (!payload) {
            return malformed("`bytes` is not an array of integers from 0 to 255");
        }
        call.args = std::move(*payload);
    } else if (auto args = message.find("args"); args != message.end()) {
        call.args = std::move(*args);
    }
    return call;
}

// Where the raw text goes: the object that holds it and its key there, or null.
json* raw_place(const json& path, json& args, std::string& key) {
    if (!path.is_array() || path.empty() || path.size() > 2 || !args.is_object()) {
        return nullptr;
    }
    json* holder = &args;
    if (path.size() == 2) {
        if (!path[0].is_string()) {
            return nullptr;
        }
        const auto inner = args.find(path[0].get_ref<const std::string&>());
        if (inner == args.end() || !inner->is_object()) {
            return nullptr;
        }
        holder = &*inner;
    }
    if (!path.back().is_string() || holder->contains(path.back().get_ref<const std::string&>())) {
        return nullptr;
    }
    key = path.back().get<std::string>();
    return holder;
}

}  // namespace

result<CallMessage> parse_call_message(std::string_view text, const CallLimits& limits) {
    auto message = parse_object(text, limits);
    if (!message) {
        return message.err();
    }
    return call_of(message.value());
}

result<CallMessage> parse_call_message(std::string_view text, std::string raw_text,
                                       const CallLimits& limits) {
    if (raw_text.size() > limits.max_bytes || text.size() > limits.max_bytes - raw_text.size()) {
        return malformed("larger than " + std::to_string(limits.max_bytes) + " bytes");
    }
    if (!is_utf8(raw_text)) {
        return malformed("the text beside the call is not UTF-8");
    }
    auto message = parse_object(text, limits);
    if (!message) {
        return message.err();
    }
    auto call = call_of(message.value());
    if (!call) {
        return call;
    }
    const auto path = message.value().find("raw");
    auto* args = std::get_if<json>(&call.value().args);
    std::string key;
    json* holder =
        path != message.value().end() && args != nullptr ? raw_place(*path, *args, key) : nullptr;
    if (holder == nullptr) {
        return malformed(
            "`raw` does not name one or two keys of object arguments free for the text");
    }
    (*holder)[key] = std::move(raw_text);
    return call;
}

}  // namespace fw
