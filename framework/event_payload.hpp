// What an event carries to the pages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

// An event's payload: JSON, and for a message from a peer the message's text beside it, which
// the page's bridge puts into the payload object under `text_key`. A text of tens of MiB is then
// neither escaped into the JSON here nor parsed out of it again in the page.
struct EventPayload {
    // A payload that is its JSON alone; implicit, as most events are.
    EventPayload(std::string json) : json(std::move(json)) {}
    // `json` is an object without `text_key`; `text` must fit beside it.
    EventPayload(std::string json, std::string text_key, std::string text)
        : json(std::move(json)), text_key(std::move(text_key)), text(std::move(text)) {}

    std::size_t size() const { return json.size() + text.size(); }

    std::string json;
    std::string text_key;  // empty when the JSON is the whole payload
    std::string text;
};

// Whether a text can travel beside the JSON: the views' calls carry texts without NUL bytes.
inline bool fits_beside(std::string_view text) {
    return text.find('\0') == std::string_view::npos;
}

}  // namespace fw
