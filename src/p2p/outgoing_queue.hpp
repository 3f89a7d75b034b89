// One connection's queue of outgoing texts: unbounded, so pushing never blocks or waits for
// the peer. Any thread may push; one writer waits for texts and takes them.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

class OutgoingQueue {
public:
    // False when the queue was closed: the text is dropped.
    bool push(std::string text);
    // The oldest text, or none when the queue is empty or closed.
    std::optional<std::string> pop();
    // Called when the connection's writer ends or is cancelled: later pushes fail and the texts
    // still queued are dropped.
    void close();

    // Completes, through the waiter's executor, once a text is queued or the queue is closed.
    // One waiter at a time.
    template <class CompletionToken>
    auto async_wait(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void()>(
            [this](auto handler) {
                const auto executor = boost::asio::get_associated_executor(handler);
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                // Posted, never run inline: pushes happen under the connection table's lock.
                wait([executor, shared] { boost::asio::post(executor, std::move(*shared)); });
            },
            token);
    }

private:
    // `resume` is called once, from whichever thread queues a text or closes the queue.
    void wait(std::function<void()> resume);

    std::mutex mutex_;
    std::deque<std::string> texts_;
    bool closed_ = false;
    std::function<void()> waiter_;
};

}  // namespace velmora
