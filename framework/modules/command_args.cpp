/*
 * Reads string arguments from a call and turns values and refusals into the JSON text its
 * responder takes.
 */
#include "framework/modules/command_args.hpp"

namespace fw::modules {

std::optional<std::string> string_arg(const CommandCall& call, std::string_view key) {
    // Null when the call carries bytes instead of JSON; that counts as a missing argument.
    const auto* args = std::get_if<nlohmann::json>(&call.args);
    if (args == nullptr || !args->is_object()) {
        return std::nullopt;
    }
    auto it = args->find(std::string(key));
    if (it == args->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

void reject_argument(CommandCall& call, std::string_view key, std::string_view expected) {
    call.responder.reject_text("invalid args `" + std::string(key) + "` for command `" + call.name +
                               "`: expected " + std::string(expected));
}

std::string json_text(const nlohmann::json& value) {
    // Invalid UTF-8 becomes the replacement character; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace fw::modules
