// An event's payload as a page's bridge puts it together: the JSON, with a text that came beside
// it back under its key.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "framework/event_payload.hpp"

inline std::string joined_json(const fw::EventPayload& payload) {
    if (payload.text_key.empty()) {
        return payload.json;
    }
    auto value = nlohmann::ordered_json::parse(payload.json);
    value[payload.text_key] = payload.text;
    return value.dump();
}
