// Argument access for the framework's own module commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"

namespace fw::modules {

// The string under `key`, or none when the arguments hold no such string.
std::optional<std::string> string_arg(const CommandCall& call, std::string_view key);

// Rejects the call with the text pages see for a missing or mistyped argument.
void reject_argument(CommandCall& call, std::string_view key, std::string_view expected);

// The value as compact JSON text.
std::string json_text(const nlohmann::json& value);

}  // namespace fw::modules
