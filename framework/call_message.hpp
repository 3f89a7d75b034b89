// A command call as the page's bridge script posts it: a JSON object with the command name
// under "cmd" and either JSON arguments under "args" or a raw payload under "bytes", an array
// of byte values. Parsing is kept apart from the web view so that it can be tested and fuzzed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace fw {

struct CallMessage {
    std::string name;
    std::variant<nlohmann::json, Bytes> args;
};

// What a page may post. Commands copy and print their arguments recursively, so nesting is
// bounded well below what the main thread's stack holds; the size bound keeps one message from
// growing the parsed form (about four times its text) without end.
struct CallLimits {
    std::size_t max_bytes = std::size_t{256} << 20;
    int max_depth = 128;
};

// The call, or the rejection text for a message that is not one. Never throws.
result<CallMessage> parse_call_message(std::string_view text, const CallLimits& limits = {});

}  // namespace fw
