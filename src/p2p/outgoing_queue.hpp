// One connection's queue of outgoing texts: unbounded, so pushing never blocks or waits for
// the peer. Any thread may push; one writer waits for texts and takes them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>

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
    explicit OutgoingQueue(boost::asio::any_io_executor runtime) : runtime_(std::move(runtime)) {}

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

    const boost::asio::any_io_executor runtime_;
    std::mutex mutex_;
    std::deque<std::string> texts_;
    bool closed_ = false;
    std::function<void()> waiter_;
};

}  // namespace velmora
