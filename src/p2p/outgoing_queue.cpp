#include "p2p/outgoing_queue.hpp"

#include <utility>

namespace velmora {
namespace {

void wake(std::function<void()> waiter) {
    if (waiter) {
        waiter();
    }
}

}  // namespace

bool OutgoingQueue::push(std::string text) {
    std::function<void()> waiter;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        texts_.push_back(std::move(text));
        waiter = std::exchange(waiter_, nullptr);
    }
    wake(std::move(waiter));
    return true;
}

std::optional<std::string> OutgoingQueue::pop() {
    std::lock_guard lock(mutex_);
    if (texts_.empty()) {
        return std::nullopt;
    }
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
}

void OutgoingQueue::close() {
    std::function<void()> waiter;
    std::deque<std::string> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(texts_);
        waiter = std::exchange(waiter_, nullptr);
    }
    wake(std::move(waiter));
}

void OutgoingQueue::wait(std::function<void()> resume) {
    {
        std::lock_guard lock(mutex_);
        if (texts_.empty() && !closed_) {
            waiter_ = std::move(resume);
            return;
        }
    }
    wake(std::move(resume));
}

}  // namespace velmora
