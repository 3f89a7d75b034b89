// An event's payload as a page's bridge puts it together: the JSON, with a text that came beside
// it back under its key.
#pragma once

#include <string>

#include "framework/event_payload.hpp"

inline std::string joined_json(const fw::EventPayload& payload) {
    return payload.text_key.empty()
               ? payload.json
               : fw::json_with_text(payload.json, payload.text_key, payload.text);
}
