// Feeds arbitrary text to the parsing of the page's command calls: it must never crash or
// throw, every refusal must be in the one form pages see, and an accepted call must carry
// arguments that the commands can copy and print within the nesting bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/call_message.hpp"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int depth_of(const nlohmann::json& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& member : value) {
            deepest = std::max(deepest, depth_of(member));
        }
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fw::CallLimits limits{.max_bytes = 4096, .max_depth = 16};
    // An input with a byte 0x01 in it is a call and the long text beside it.
    const std::size_t cut = input.find('\x01');
    const std::string_view text = input.substr(0, cut);
    auto call = cut == std::string_view::npos
                    ? fw::parse_call_message(text, limits)
                    : fw::parse_call_message(text, std::string(input.substr(cut + 1)), limits);
    if (!call) {
        require(call.err().message.starts_with("malformed command call: "));
        return 0;
    }
    require(size - (cut == std::string_view::npos ? 0 : 1) <= limits.max_bytes);
    if (const auto* args = std::get_if<nlohmann::json>(&call.value().args)) {
        // The message object holds the arguments, one level up.
        require(depth_of(*args) < limits.max_depth);
        const nlohmann::json copy = *args;
        require(copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) == args->dump());
    }
    return 0;
}
