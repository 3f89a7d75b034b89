// One connection's queue of outgoing texts: unbounded, so pushing never blocks or waits for
// the peer. Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

class OutgoingQueue {
public:
    // False when the queue was closed: the text is dropped.
    bool push(std::string text);
    // The oldest text, or none when the queue is empty.
    std::optional<std::string> pop();
    // Called when the connection's writer ends; later pushes fail.
    void close();

private:
    std::mutex mutex_;
    std::deque<std::string> texts_;
    bool closed_ = false;
};

}  // namespace velmora
