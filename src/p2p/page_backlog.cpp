/*
 * Counts bytes between add and taken, and holds one waiter until the count falls below the limit.
 */
#include "p2p/page_backlog.hpp"

#include <utility>

namespace velmora {

void PageBacklog::add(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    waiting_ += bytes;
}

void PageBacklog::taken(std::size_t bytes) {
    std::function<void()> waiter;
    {
        std::lock_guard lock(mutex_);
        // The count is unsigned, so each call must match bytes added earlier.
        waiting_ -= bytes;
        // With a limit of 100, falling from 130 to 100 still holds the waiter; 99 releases it.
        if (waiting_ < max_) {
            waiter = std::exchange(waiter_, nullptr);
        }
    }
    if (waiter) {
        waiter();
    }
}

bool PageBacklog::has_room() {
    std::lock_guard lock(mutex_);
    return waiting_ < max_;
}

void PageBacklog::wait(std::function<void()> resume) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_ >= max_) {
            waiter_ = std::move(resume);
            return;
        }
    }
    resume();
}

}  // namespace velmora
