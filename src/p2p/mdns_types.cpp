/*
 * Looks up TXT properties of a resolved service.
 */
#include "p2p/mdns_types.hpp"

#include <algorithm>
#include <cctype>

#include "framework/utf8.hpp"

namespace velmora {
namespace {

bool same_key(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts matter: tolower is undefined for negative char values, which bytes above 0x7F
        // can be.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<std::string> ResolvedService::txt_value(std::string_view key) const {
    const auto property = std::find_if(txt.begin(), txt.end(),
                                       [&](const TxtProperty& p) { return same_key(p.key, key); });
    if (property == txt.end()) {
        return std::nullopt;
    }
    // A lossy conversion alters invalid bytes, so a difference means the value is not UTF-8. The
    // result is then empty text, not none, so callers' value_or defaults stay unused.
    if (!property->value || fw::utf8_lossy(*property->value) != *property->value) {
        return std::string();
    }
    return property->value;
}

}  // namespace velmora
