// One connection's received messages on their way to the pages, counted from the moment they
// are emitted until the pages' handlers are done with them, so that the connection stops
// reading while too many wait: the pages take events at their own pace, and a peer could
// otherwise send them faster than they go. Counting events as well as bytes keeps a flood of
// small ones from filling the web view's queue, behind which the pages' command answers wait.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace fw {

class PageBacklog {
public:
    PageBacklog(std::size_t max_bytes, std::size_t max_events)
        : max_bytes_(max_bytes), max_events_(max_events) {}

    // Called before an event goes out, so that it is counted before it can be handled.
    void add(std::size_t bytes);
    // Called once the pages are done with the event; `handed` is false when a page could not
    // take it, which marks the backlog failed for good.
    void taken(std::size_t bytes, bool handed);
    // Whether fewer than the most bytes and events wait.
    bool has_room();
    // Whether an event could not be handed to a page: the connection must end, or the peer
    // would go on as if the event had arrived.
    bool failed();

    // Completes, through the waiter's executor, once there is room or the backlog failed: at
    // once when that is so already. One waiter at a time.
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
    bool room_locked() const;
    // `resume` is called once, from the page thread or at once.
    void wait(std::function<void()> resume);

    const std::size_t max_bytes_;
    const std::size_t max_events_;
    std::mutex mutex_;
    std::size_t bytes_ = 0;
    std::size_t events_ = 0;
    bool failed_ = false;
    std::function<void()> waiter_;
};

}  // namespace fw
