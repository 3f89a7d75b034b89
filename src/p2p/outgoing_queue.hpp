// One connection's queue of outgoing texts, bounded in bytes: pushing never blocks or waits for
// the peer, and a text that would go past the bound is refused instead. Each text may carry a
// call for when it has left (written, or dropped as the connection ended), so that its sender
// can wait for room instead of queueing more. Any thread may push; one writer waits for texts
// and takes them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

class OutgoingQueue {
public:
    // `runtime` runs the waiter's wake-up, which then enters the waiter's own executor.
    OutgoingQueue(boost::asio::any_io_executor runtime, std::size_t max_bytes)
        : runtime_(std::move(runtime)), max_bytes_(max_bytes) {}

    // False when the queue was closed, or when texts wait and this one would take them past
    // the bound: the text is dropped. A text of any size is taken while nothing waits. `left`
    // runs once, from any thread, when the text has been written or dropped by `close`.
    bool push(std::string text, std::function<void()> left = nullptr);
    // The oldest text, or none when the queue is empty or closed. Its bytes count until the
    // writer reports it `written`.
    std::optional<std::string> pop();
    // Called by the writer once the text it took last is written (or failed to be).
    void written();
    // When the writer last reported a text written; the queue's creation before that.
    std::chrono::steady_clock::time_point last_written();
    // Called when the connection's writer ends or is cancelled: later pushes fail and the texts
    // still queued are dropped.
    void close();

    // Completes, through the waiter's executor, once a text is queued or the queue is closed.
    // One waiter at a time.
    template <class CompletionToken>
    auto async_wait(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void()>(
            [this](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                // Deferred, never run inline: pushes happen under the connection table's lock.
                // A push made on a runtime worker (even inside the connection's own strand)
                // resumes the writer on that worker once the current handler returns, instead
                // of waking another worker; from any other thread it is an ordinary post.
                wait([runtime = runtime_, shared] {
                    boost::asio::defer(runtime,
                                       [shared] { boost::asio::dispatch(std::move(*shared)); });
                });
            },
            token);
    }

private:
    // `resume` is called once, from whichever thread queues a text or closes the queue.
    void wait(std::function<void()> resume);

    struct Entry {
        std::string text;
        std::function<void()> left;
    };

    const boost::asio::any_io_executor runtime_;
    const std::size_t max_bytes_;
    std::mutex mutex_;
    std::deque<Entry> texts_;
    std::size_t bytes_ = 0;  // of the queued texts and the one being written
    std::size_t writing_bytes_ = 0;
    std::function<void()> writing_left_;
    std::chrono::steady_clock::time_point last_written_ = std::chrono::steady_clock::now();
    bool closed_ = false;
    std::function<void()> waiter_;
};

}  // namespace velmora
