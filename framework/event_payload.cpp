/*
 * Decides whether an event's text travels beside its JSON or inside it, and does the merging for
 * the second case.
 */
#include "framework/event_payload.hpp"

#include <nlohmann/json.hpp>

namespace fw {

EventPayload::EventPayload(std::string json, std::string text_key, std::string text) {
    if (text.find('\0') != std::string::npos) {
        this->json = json_with_text(json, text_key, text);
        return;
    }
    this->json = std::move(json);
    this->text_key = std::move(text_key);
    this->text = std::move(text);
}

std::string json_with_text(const std::string& json, const std::string& key,
                           const std::string& text) {
    auto value = nlohmann::ordered_json::parse(json);
    value[key] = text;
    // Bytes that are not valid UTF-8 come out as U+FFFD; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace fw
