/*
 * Keeps the byte count and the callbacks of one connection's outgoing texts. A text passes from
 * push through pop to written, and its bytes count until that last step. Callbacks are moved out
 * under the mutex and run after it is released, so they may call the queue again without deadlock.
 */
#include "p2p/outgoing_queue.hpp"

#include <algorithm>
#include <utility>

namespace velmora {
namespace {

void wake(std::function<void()> waiter) {
    if (waiter) {
        waiter();
    }
}

}  // namespace

bool OutgoingQueue::push(std::string text, std::function<void()> left) {
    std::function<void()> waiter;
    {
        std::lock_guard lock(mutex_);
        // With a bound of 100 and 70 bytes held, 30 more fit and 31 are refused. One oversized
        // text may take bytes_ past the bound; min then keeps the unsigned subtraction from
        // wrapping.
        if (closed_ || (bytes_ > 0 && text.size() > max_bytes_ - std::min(bytes_, max_bytes_))) {
            return false;
        }
        bytes_ += text.size();
        texts_.push_back({std::move(text), std::move(left)});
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
    Entry entry = std::move(texts_.front());
    texts_.pop_front();
    writing_bytes_ = entry.text.size();
    writing_left_ = std::move(entry.left);
    return std::move(entry.text);
}

void OutgoingQueue::written() {
    std::function<void()> left;
    {
        std::lock_guard lock(mutex_);
        // After close this subtracts zero and finds no callback, so a late report neither wraps
        // the count nor runs the callback twice.
        bytes_ -= std::exchange(writing_bytes_, 0);
        left = std::exchange(writing_left_, nullptr);
        last_written_ = std::chrono::steady_clock::now();
    }
    wake(std::move(left));
}

std::chrono::steady_clock::time_point OutgoingQueue::last_written() {
    std::lock_guard lock(mutex_);
    return last_written_;
}

void OutgoingQueue::close() {
    std::function<void()> waiter;
    std::deque<Entry> dropped;
    std::function<void()> writing_left;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(texts_);
        bytes_ = 0;
        writing_bytes_ = 0;
        writing_left = std::exchange(writing_left_, nullptr);
        waiter = std::exchange(waiter_, nullptr);
    }
    wake(std::move(waiter));
    wake(std::move(writing_left));
    for (Entry& entry : dropped) {
        wake(std::move(entry.left));
    }
}

void OutgoingQueue::wait(std::function<void()> resume) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock as push and close, so no wake-up is lost between the check
        // and storing the waiter.
        if (texts_.empty() && !closed_) {
            waiter_ = std::move(resume);
            return;
        }
    }
    wake(std::move(resume));
}

}  // namespace velmora
