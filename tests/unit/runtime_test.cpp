/*
 * Exercises the runtime from an ordinary test thread: jobs posted to its blocking pool and
 * coroutines spawned on its io object. Results and exceptions of blocking jobs must travel back
 * into the awaiting coroutine, and from there through a future to the test. The remaining tests
 * share a promise with the work they start and wait on its future.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "framework/runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Blocks the calling thread until the coroutine ends, so it must be called from outside the
// runtime. An exception that leaves the coroutine is rethrown by the final get.
template <class T>
T run_on_runtime(boost::asio::awaitable<T> task) {
    auto future =
        boost::asio::co_spawn(fw::runtime::io(), std::move(task), boost::asio::use_future);
    // A guard against a hang, not a speed limit.
    if (future.wait_for(60s) != std::future_status::ready) {
        throw std::runtime_error("the task did not finish");
    }
    return future.get();
}

TEST(Runtime, BlockingJobResultReachesTheTask) {
    auto task = []() -> boost::asio::awaitable<std::string> {
        co_return co_await fw::runtime::spawn_blocking([] { return std::string("converted"); });
    };
    EXPECT_EQ(run_on_runtime(task()), "converted");
}

TEST(Runtime, BlockingJobExceptionReachesTheTask) {
    auto task = []() -> boost::asio::awaitable<std::string> {
        std::string texts;
        try {
            co_await fw::runtime::spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const fw::runtime::JoinError& e) {
            texts += e.what();
        }
        try {
            // An int carries no message text, so the error ends after "panicked", while the
            // runtime_error above adds its "boom".
            co_await fw::runtime::spawn_blocking([]() -> int { throw 42; });
        } catch (const fw::runtime::JoinError& e) {
            texts += std::string("|") + e.what();
        }
        co_return texts;
    };
    EXPECT_THAT(
        run_on_runtime(task()),
        testing::MatchesRegex("task [0-9]+ panicked with message \"boom\"\\|task [0-9]+ panicked"));
}

// Every job waits until all of them have started: a pool that made jobs wait for each other
// would never let them finish.
TEST(Runtime, BlockingJobsRunSideBySide) {
    constexpr int jobs = 24;
    std::mutex mutex;
    std::condition_variable all_started;
    int started = 0;
    std::promise<void> done;
    int finished = 0;
    for (int i = 0; i < jobs; ++i) {
        fw::runtime::post_blocking([&] {
            std::unique_lock lock(mutex);
            ++started;
            all_started.notify_all();
            const bool ok = all_started.wait_for(lock, 30s, [&] { return started == jobs; });
            // Waiting releases the mutex, which lets the next job count itself. Since finished
            // changes under the mutex, just the 24th job sets the promise; one timed-out job keeps
            // it unset and the test fails.
            if (ok && ++finished == jobs) {
                done.set_value();
            }
        });
    }
    EXPECT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
}

// The unreachable co_return makes this a coroutine. Without it the exception would be thrown at
// the call, before spawn received a task.
boost::asio::awaitable<void> failing_task() {
    throw std::runtime_error("task failure");
    co_return;
}

boost::asio::awaitable<void> signalling_task(std::promise<void>* reached) {
    reached->set_value();
    co_return;
}

TEST(Runtime, SpawnedTaskThatThrowsEndsAlone) {
    std::promise<void> reached;
    fw::runtime::spawn(failing_task());
    fw::runtime::spawn(signalling_task(&reached));
    EXPECT_EQ(reached.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
