/*
 * Records emitted events in order and reports each handled at once or, while pages are held, keeps
 * its callback for release_pages. One mutex guards the list, the flag and the kept callbacks.
 */
#include "support/fake_backend.hpp"

#include "framework/backend.hpp"
#include "support/event_json.hpp"

namespace fake_backend {

std::vector<std::pair<std::string, std::string>>& emitted() {
    static std::vector<std::pair<std::string, std::string>> events;
    return events;
}

std::mutex& emitted_mutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

bool held = false;
std::vector<std::function<void(bool)>> unhandled;

}  // namespace

void hold_pages(bool hold) {
    std::lock_guard lock(emitted_mutex());
    // Lifting the hold runs nothing: callbacks already kept still wait for release_pages.
    held = hold;
}

void release_pages(bool handed) {
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(emitted_mutex());
        // Callbacks run after the lock is dropped, since one that emits again would lock the same
        // mutex.
        waiting.swap(unhandled);
    }
    for (auto& handled : waiting) {
        handled(handed);
    }
}

}  // namespace fake_backend

namespace fw::backend {

void emit_to_pages(std::string event, EventPayload payload, Handled handled) {
    {
        std::lock_guard lock(fake_backend::emitted_mutex());
        fake_backend::emitted().emplace_back(std::move(event), joined_json(payload));
        if (handled && fake_backend::held) {
            fake_backend::unhandled.push_back(std::move(handled));
            return;
        }
    }
    if (handled) {
        handled(true);
    }
}

}  // namespace fw::backend
