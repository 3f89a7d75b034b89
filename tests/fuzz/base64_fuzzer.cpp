// Feeds arbitrary text to the strict base64 decoder: it must never crash, a text it accepts must
// be the one canonical encoding of what it decoded to, and any bytes must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "convert/base64.hpp"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto decoded = velmora::decode_base64(input);
    if (const auto* bytes = std::get_if<std::string>(&decoded)) {
        require(velmora::encode_base64(*bytes) == input);
    } else {
        require(!std::get<velmora::Base64Error>(decoded).message.empty());
    }

    const std::string encoded = velmora::encode_base64(input);
    require(encoded.size() % 4 == 0);
    const auto back = velmora::decode_base64(encoded);
    require(std::holds_alternative<std::string>(back) && std::get<std::string>(back) == input);
    return 0;
}
