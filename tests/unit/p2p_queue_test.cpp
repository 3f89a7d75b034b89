/*
 * Checks velmora::OutgoingQueue, which holds texts from many senders for one writer and bounds
 * their bytes. The writer waits with async_wait, takes a text with pop and calls written once it
 * is sent, which frees its bytes; close ends all this. Some tests run the waiter by hand on an
 * io_context, so that nothing happens before run(), and others use real threads to try wake-ups
 * that race with pushes.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "p2p/outgoing_queue.hpp"

namespace {

using velmora::OutgoingQueue;

TEST(OutgoingQueue, WaiterResumesOnItsOwnExecutorNeverInsidePush) {
    // A push happens under the connection table's lock: the writer must not run there.
    boost::asio::io_context io;
    // A bound of 1 MiB is far more than these texts need, so it plays no part here.
    OutgoingQueue queue(io.get_executor(), 1 << 20);
    int woken = 0;
    queue.async_wait(boost::asio::bind_executor(io, [&] { ++woken; }));
    EXPECT_TRUE(queue.push("first"));
    // Nothing has run the context yet, so a handler called by now would have run inside push.
    EXPECT_EQ(woken, 0);
    io.run();
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(queue.pop(), "first");
}

TEST(OutgoingQueue, TextsQueuedBeforeTheWaitAreTakenInOrder) {
    boost::asio::io_context io;
    OutgoingQueue queue(io.get_executor(), 1 << 20);
    for (const char* text : {"a", "b", "c"}) {
        ASSERT_TRUE(queue.push(text));
    }
    std::vector<std::string> taken;
    // Takes one text per wake-up and then waits again, so texts already queued must complete a new
    // wait by themselves. It is a std::function so that it can hand itself to the next wait;
    // finding nothing ends the chain.
    std::function<void()> take = [&] {
        if (auto text = queue.pop()) {
            taken.push_back(*text);
            queue.async_wait(boost::asio::bind_executor(io, take));
        }
    };
    queue.async_wait(boost::asio::bind_executor(io, take));
    io.run();
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(OutgoingQueue, CloseWakesTheWaiterDropsTextsAndRefusesPushes) {
    boost::asio::io_context io;
    OutgoingQueue queue(io.get_executor(), 1 << 20);
    ASSERT_TRUE(queue.push("never sent"));
    ASSERT_EQ(queue.pop(), "never sent");
    bool woken = false;
    queue.async_wait(boost::asio::bind_executor(io, [&] { woken = true; }));
    ASSERT_TRUE(queue.push("dropped"));
    // Comes before io.run(), so "dropped" is still queued when the queue closes.
    queue.close();
    io.run();
    EXPECT_TRUE(woken);
    EXPECT_EQ(queue.pop(), std::nullopt);
    EXPECT_FALSE(queue.push("late"));
}

TEST(OutgoingQueue, BytesUntilWrittenAreBoundedButOneTextOfAnySizeIsTaken) {
    boost::asio::io_context io;
    OutgoingQueue queue(io.get_executor(), 10);
    std::vector<std::string> left;
    // Builds the callback that push takes along with a text, and records the name when that text
    // leaves the queue. The name is copied because the callback outlives this call.
    const auto note = [&](std::string name) { return [&left, name] { left.push_back(name); }; };
    EXPECT_TRUE(queue.push(std::string(25, 'a'), note("big")));  // nothing waits: taken
    EXPECT_FALSE(queue.push("b", note("refused")));
    ASSERT_EQ(queue.pop()->size(), 25U);
    // Taken but not yet written: it still counts, and nothing else fits.
    EXPECT_FALSE(queue.push("b"));
    // Frees the 25 bytes and runs the callback of "big". The refused push never reports, so its
    // name stays out of the list.
    queue.written();
    EXPECT_EQ(left, (std::vector<std::string>{"big"}));
    EXPECT_TRUE(queue.push("123456", note("six")));
    // 6 + 4 bytes make 10, which still fits; one more byte does not.
    EXPECT_TRUE(queue.push("7890", note("four")));  // exactly at the bound
    EXPECT_FALSE(queue.push("x"));
    ASSERT_EQ(queue.pop(), "123456");
    queue.written();
    // With "123456" written, 4 bytes remain, and 5 more make 9.
    EXPECT_TRUE(queue.push("xyzzy", note("five")));
    // Closing reports the texts it drops as gone, so that their senders stop waiting.
    queue.close();
    EXPECT_EQ(left, (std::vector<std::string>{"big", "six", "four", "five"}));
}

TEST(OutgoingQueue, PushesFromManyThreadsWakeOneWaiterEach) {
    boost::asio::io_context io;
    // Keeps io.run() from returning while no handler is ready.
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    OutgoingQueue queue(io.get_executor(), 1 << 20);
    constexpr int per_thread = 2000;
    std::atomic<int> taken = 0;
    std::promise<void> done;
    std::function<void()> take = [&] {
        // Empties the queue on each wake-up, since several pushes may share one.
        while (queue.pop()) {
            // Returns without waiting again, as a second set_value would throw.
            if (++taken == 4 * per_thread) {
                done.set_value();
                return;
            }
        }
        queue.async_wait(boost::asio::bind_executor(io, take));
    };
    queue.async_wait(boost::asio::bind_executor(io, take));
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t) {
        pushers.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                // The result can be ignored: written() is never called, yet all 8000 bytes
                // together stay below the bound.
                queue.push("x");
            }
        });
    }
    for (auto& pusher : pushers) {
        pusher.join();
    }
    // A guard against a hang, not a speed limit.
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Lets io.run() return; without it the join would never end.
    work.reset();
    runner.join();
    EXPECT_EQ(taken, 4 * per_thread);
}

TEST(OutgoingQueue, AWaiterBoundToAStrandResumesInsideItWhenAnotherWorkerPushes) {
    // The wake-up runs on the runtime, not on the strand: the waiter must still enter its strand.
    boost::asio::thread_pool pool(4);
    auto strand = boost::asio::make_strand(pool.get_executor());
    OutgoingQueue queue(pool.get_executor(), 1 << 20);
    std::promise<bool> inside;
    boost::asio::post(strand, [&] {
        queue.async_wait(boost::asio::bind_executor(
            strand, [&] { inside.set_value(strand.running_in_this_thread()); }));
        // Posted to the pool and not to the strand, so the push can run on another worker, even
        // while this handler is still running.
        boost::asio::post(pool, [&] { queue.push("x"); });
    });
    auto resumed = inside.get_future();
    // A guard against a hang, not a speed limit.
    ASSERT_EQ(resumed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(resumed.get());
    // Waits for the workers before the queue and the promise they refer to are destroyed.
    pool.join();
}

}  // namespace
