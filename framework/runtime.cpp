#include "framework/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fw::runtime {
namespace {

struct Runtime {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};

    Runtime() {
        // The runtime carries a few peer connections and waits for conversions; beyond four
        // workers, idle threads only wake one another (a connection's small messages went at
        // half the rate with eight).
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2U, 4U);
        for (unsigned i = 0; i < workers; ++i) {
            // Workers live as long as the process; it ends without stopping them.
            std::thread([this] { context.run(); }).detach();
        }
    }
};

// Idle threads wait this long for another job before they end.
constexpr auto idle_lifetime = std::chrono::seconds(10);

class BlockingPool {
public:
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (jobs_.size() <= static_cast<std::size_t>(idle_)) {
            wake_.notify_one();
        } else {
            std::thread([this] { work(); }).detach();
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (jobs_.empty()) {
                ++idle_;
                const bool woken =
                    wake_.wait_for(lock, idle_lifetime, [this] { return !jobs_.empty(); });
                --idle_;
                if (!woken) {
                    return;
                }
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    int idle_ = 0;
};

}  // namespace

boost::asio::io_context& io() {
    // Never destroyed: detached workers may still run while the process exits.
    static auto* runtime = new Runtime();
    return runtime->context;
}

void spawn(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(io(), std::move(task), [](std::exception_ptr) {});
}

std::uint64_t next_task_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

JoinError panic_of(std::uint64_t task_id, std::exception_ptr failure) {
    const std::string task = "task " + std::to_string(task_id);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // The message is quoted with escapes, so a multi-line text stays one line.
        const std::string quoted =
            nlohmann::json(std::string(e.what()))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return JoinError(task + " panicked with message " + quoted);
    } catch (...) {
        return JoinError(task + " panicked");
    }
}

void post_blocking(std::function<void()> job) {
    static auto* pool = new BlockingPool();
    pool->post(std::move(job));
}

}  // namespace fw::runtime
