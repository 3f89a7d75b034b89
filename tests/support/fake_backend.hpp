// A backend without a display: records what the portable framework asks of it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake_backend {

// Events sent to pages, in order, with their payloads as the pages see them. Events may come
// from any thread: hold emitted_mutex() while touching the list when they do.
std::vector<std::pair<std::string, std::string>>& emitted();
std::mutex& emitted_mutex();

// While held, events that wait for their handling stay unhandled, as with a slow page; releasing
// reports those waiting now as handled, `handed` saying whether the pages took them, and holds
// on. Any thread.
void hold_pages(bool held);
void release_pages(bool handed);

}  // namespace fake_backend
