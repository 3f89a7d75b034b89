// Reading named arguments of a command call, with the rejection texts pages rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "framework/ipc.hpp"

namespace velmora {

// The rejection text of an argument failure.
struct ArgError {
    std::string message;
};

template <class T>
using ArgResult = std::variant<T, ArgError>;

using CallArgs = std::variant<nlohmann::json, fw::Bytes>;

// A required JSON string.
ArgResult<std::string> arg_string(std::string_view command, const CallArgs& args,
                                  std::string_view key);
// Absent or null gives none, as does a payload that is not a JSON object.
ArgResult<std::optional<std::string>> arg_optional_string(std::string_view command,
                                                          const CallArgs& args,
                                                          std::string_view key);
// A JSON number written as a plain run of digits, from 0 to 2^64 - 1.
ArgResult<std::uint64_t> arg_u64(std::string_view command, const CallArgs& args,
                                 std::string_view key);

}  // namespace velmora
