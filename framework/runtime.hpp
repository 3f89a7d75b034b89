// The async runtime: one io_context run by a few worker threads, created on first use, and a
// pool of threads for blocking work. All functions here are thread-safe.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace fw::runtime {

boost::asio::io_context& io();

// Runs `task` in the background to its end; nobody awaits it. An exception that escapes the
// task ends that task only.
void spawn(boost::asio::awaitable<void> task);

// Runs `job` on a thread of the blocking pool. Threads are added while every one is busy, so
// jobs never wait for each other.
void post_blocking(std::function<void()> job);

// A blocking job that ended without a result: "task 3 panicked with message …",
// "task 3 panicked" or "task 3 was cancelled".
class JoinError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Numbers the jobs of the blocking pool from 1, for their failure texts.
std::uint64_t next_task_id();

// The failure text of a job that threw `failure`.
JoinError panic_of(std::uint64_t task_id, std::exception_ptr failure);

// Runs `fn` on the blocking pool and resumes the awaiting coroutine with its result without
// holding a runtime worker meanwhile. An exception that escapes `fn` arrives as a JoinError.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> spawn_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    auto outcome = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                        void(std::exception_ptr, std::optional<R>)>(
        [](auto handler, F job) {
            auto executor = boost::asio::get_associated_executor(handler, io().get_executor());
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            post_blocking([shared, executor, job = std::move(job), id = next_task_id()]() mutable {
                std::exception_ptr failure;
                std::optional<R> value;
                try {
                    value.emplace(job());
                } catch (...) {
                    failure = std::make_exception_ptr(panic_of(id, std::current_exception()));
                }
                boost::asio::post(executor, [shared, failure, value = std::move(value)]() mutable {
                    (*shared)(failure, std::move(value));
                });
            });
        },
        boost::asio::use_awaitable, std::move(fn));
    co_return std::move(*outcome);
}

}  // namespace fw::runtime
