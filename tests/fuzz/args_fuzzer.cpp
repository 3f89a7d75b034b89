// Feeds arbitrary JSON to the argument readers: they must never crash, and every answer must
// be either a value of the right kind or a rejection in the one form pages rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command_args.hpp"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class T>
void check(const velmora::ArgResult<T>& result, std::string_view key) {
    if (const auto* error = std::get_if<velmora::ArgError>(&result)) {
        const std::string prefix = "invalid args `" + std::string(key) + "` for command `fuzz`: ";
        require(error->message.starts_with(prefix));
        require(error->message.size() > prefix.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    const velmora::CallArgs args = parsed.is_discarded()
                                       ? velmora::CallArgs(fw::Bytes(data, data + size))
                                       : velmora::CallArgs(std::move(parsed));
    for (const char* key : {"connId", "message", "", "a"}) {
        auto number = velmora::arg_u64("fuzz", args, key);
        check(number, key);
        check(velmora::arg_string("fuzz", args, key), key);
        check(velmora::arg_optional_string("fuzz", args, key), key);
        // An accepted id was written as a non-negative integer.
        if (std::holds_alternative<std::uint64_t>(number)) {
            const auto& value = std::get<nlohmann::json>(args)[key];
            require(value.is_number_unsigned() ||
                    (value.is_number_integer() && value.get<std::int64_t>() >= 0));
        }
    }
    return 0;
}
