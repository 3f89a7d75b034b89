/*
 * Keeps the totals of waiting events and bytes under one mutex, and resumes a stored waiter when
 * both are below their limits or a hand-over failed. Callbacks run after the lock is released, so
 * they may call back in.
 */
#include "framework/page_backlog.hpp"

#include <utility>

namespace fw {

void PageBacklog::add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    bytes_ += bytes;
    ++events_;
}

void PageBacklog::taken(std::size_t bytes, bool handed) {
    std::function<void()> waiter;
    {
        std::lock_guard lock(mutex_);
        bytes_ -= bytes;
        --events_;
        failed_ = failed_ || !handed;
        if (room_locked()) {
            waiter = std::exchange(waiter_, nullptr);
        }
    }
    if (waiter) {
        waiter();
    }
}

bool PageBacklog::has_room() {
    std::lock_guard lock(mutex_);
    return room_locked();
}

bool PageBacklog::failed() {
    std::lock_guard lock(mutex_);
    return failed_;
}

bool PageBacklog::room_locked() const {
    return failed_ || (bytes_ < max_bytes_ && events_ < max_events_);
}

void PageBacklog::wait(std::function<void()> resume) {
    {
        std::lock_guard lock(mutex_);
        // Testing and storing under the same lock keeps a concurrent `taken` from slipping between
        // them unnoticed.
        if (!room_locked()) {
            waiter_ = std::move(resume);
            return;
        }
    }
    resume();
}

}  // namespace fw
