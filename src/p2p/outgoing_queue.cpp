#include "p2p/outgoing_queue.hpp"

namespace velmora {

bool OutgoingQueue::push(std::string text) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    texts_.push_back(std::move(text));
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
    std::lock_guard lock(mutex_);
    closed_ = true;
}

}  // namespace velmora
