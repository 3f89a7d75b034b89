#include "command_args.hpp"

namespace velmora {
namespace {

using json = nlohmann::json;

ArgError invalid(std::string_view command, std::string_view key, const std::string& reason) {
    return {"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
            "`: " + reason};
}

std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the decoder found, in the words of its "invalid type" reasons.
std::string found(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + compact(value) + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + compact(value) + "`";
        case json::value_t::number_float:
            return "floating point `" + compact(value) + "`";
        case json::value_t::string:
            return "string " + compact(value);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "bytes";
    }
}

// The value under `key`, or the rejection for a missing key or a bytes payload.
std::variant<const json*, ArgError> required(std::string_view command, const CallArgs& args,
                                             std::string_view key) {
    const std::string name(command);
    const std::string k(key);
    if (std::holds_alternative<fw::Bytes>(args)) {
        return invalid(command, key,
                       "command " + name + " expected a value for key " + k +
                           " but the IPC call used a bytes payload");
    }
    const json& object = std::get<json>(args);
    if (object.is_object()) {
        if (auto it = object.find(k); it != object.end()) {
            return &*it;
        }
    }
    return invalid(command, key, "command " + name + " missing required key " + k);
}

}  // namespace

ArgResult<std::string> arg_string(std::string_view command, const CallArgs& args,
                                  std::string_view key) {
    auto value = required(command, args, key);
    if (auto* error = std::get_if<ArgError>(&value)) {
        return *error;
    }
    const json& v = *std::get<const json*>(value);
    if (!v.is_string()) {
        return invalid(command, key, "invalid type: " + found(v) + ", expected a string");
    }
    return v.get<std::string>();
}

ArgResult<std::optional<std::string>> arg_optional_string(std::string_view command,
                                                          const CallArgs& args,
                                                          std::string_view key) {
    const json* object = std::get_if<json>(&args);
    if (object == nullptr || !object->is_object()) {
        return std::optional<std::string>{};
    }
    auto it = object->find(std::string(key));
    if (it == object->end() || it->is_null()) {
        return std::optional<std::string>{};
    }
    if (!it->is_string()) {
        return invalid(command, key, "invalid type: " + found(*it) + ", expected a string");
    }
    return std::optional<std::string>(it->get<std::string>());
}

ArgResult<std::uint64_t> arg_u64(std::string_view command, const CallArgs& args,
                                 std::string_view key) {
    auto value = required(command, args, key);
    if (auto* error = std::get_if<ArgError>(&value)) {
        return *error;
    }
    // The parser keeps integers apart from numbers written with a fraction or an exponent and
    // turns integers beyond 64 bits into floating point, so the kind decides alone.
    const json& v = *std::get<const json*>(value);
    switch (v.type()) {
        case json::value_t::number_unsigned:
            return v.get<std::uint64_t>();
        case json::value_t::number_integer:
            if (v.get<std::int64_t>() > 0) {
                return static_cast<std::uint64_t>(v.get<std::int64_t>());
            }
            // Integers without a sign come as unsigned, so a signed zero was written "-0":
            // a floating-point number, as the decoder whose texts pages rely on reads it.
            if (v.get<std::int64_t>() == 0) {
                return invalid(command, key, "invalid type: floating point `-0.0`, expected u64");
            }
            return invalid(command, key, "invalid value: " + found(v) + ", expected u64");
        default:
            return invalid(command, key, "invalid type: " + found(v) + ", expected u64");
    }
}

}  // namespace velmora
