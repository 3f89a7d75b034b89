// What an event carries to the pages.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace fw {

// An event's payload: JSON, and for a message from a peer the message's text beside it, which
// the page's bridge puts into the payload object under `text_key`. A text of tens of MiB is then
// neither escaped into the JSON here nor parsed out of it again in the page.
struct EventPayload {
    // A payload that is its JSON alone; implicit, as most events are.
    EventPayload(std::string json) : json(std::move(json)) {}
    // `json` is an object without `text_key`. A text with a NUL byte, which the views' calls
    // cannot carry in a text, goes into the JSON instead.
    EventPayload(std::string json, std::string text_key, std::string text);

    std::size_t size() const { return json.size() + text.size(); }

    std::string json;
    std::string text_key;  // empty when the JSON is the whole payload
    std::string text;
};

// `json`, an object without `key`, with `text` added under `key` last: the payload as a page
// puts it together.
std::string json_with_text(const std::string& json, const std::string& key,
                           const std::string& text);

}  // namespace fw
