// One connection's received texts on their way to the page thread, counted in bytes, so that
// the connection stops reading while too many wait there: the pages take events at their own
// pace, and a peer could otherwise queue them faster than they go.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora {

class PageBacklog {
public:
    explicit PageBacklog(std::size_t max) : max_(max) {}

    // Called before the event goes out, so that it is counted before it can be taken.
    void add(std::size_t bytes);
    // Called from the page thread once the event has been handed to the pages.
    void taken(std::size_t bytes);
    // Whether fewer than `max` bytes wait.
    bool has_room();

    // Completes, through the waiter's executor, once fewer than `max` bytes wait: at once when
    // that is so already. One waiter at a time.
    template <class CompletionToken>
    auto async_wait_room(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void()>(
            [this](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                // Posted, never run inline: `taken` runs on the page thread.
                wait([shared] {
                    const auto executor = boost::asio::get_associated_executor(*shared);
                    boost::asio::post(executor, [shared] { (*shared)(); });
                });
            },
            token);
    }

private:
    // `resume` is called once, from the page thread or at once.
    void wait(std::function<void()> resume);

    const std::size_t max_;
    std::mutex mutex_;
    std::size_t waiting_ = 0;
    std::function<void()> waiter_;
};

}  // namespace velmora
