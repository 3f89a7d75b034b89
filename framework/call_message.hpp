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

// A call whose one long text argument travels beside its JSON, which would copy and escape tens
// of MiB on each side: the call names under "raw" where the text goes in its object arguments,
// as one key or two (an object argument's key), and holds nothing there itself. The limits
// cover the call and the text together. Never throws.
result<CallMessage> parse_call_message(std::string_view text, std::string raw_text,
                                       const CallLimits& limits = {});

}  // namespace fw
