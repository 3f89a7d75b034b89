#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include "framework/page_backlog.hpp"

namespace {

// The reader's side of a connection's backlog, run by hand on one io_context.
class BacklogTest : public testing::Test {
protected:
    // Whether a wait for room started now completes with what is queued on the context.
    void start_wait() {
        backlog_.async_wait_room(boost::asio::bind_executor(io_, [this] { resumed_ = true; }));
    }
    bool resumed() {
        io_.restart();
        io_.poll();
        return resumed_;
    }

    boost::asio::io_context io_;
    fw::PageBacklog backlog_{100, 3};
    bool resumed_ = false;
};

TEST_F(BacklogTest, HasRoomBelowTheMarkOnly) {
    EXPECT_TRUE(backlog_.has_room());
    backlog_.add(99);
    EXPECT_TRUE(backlog_.has_room());
    backlog_.add(1);
    EXPECT_FALSE(backlog_.has_room());
    backlog_.taken(1, true);
    EXPECT_TRUE(backlog_.has_room());
}

TEST_F(BacklogTest, AWaitWithRoomCompletesAtOnce) {
    backlog_.add(50);
    start_wait();
    EXPECT_TRUE(resumed());
}

TEST_F(BacklogTest, AWaitResumesOnlyOnceEnoughIsTaken) {
    backlog_.add(60);
    backlog_.add(80);  // a whole message past the mark
    start_wait();
    EXPECT_FALSE(resumed());
    backlog_.taken(30, true);
    EXPECT_FALSE(resumed());  // 110 still wait
    backlog_.taken(60, true);
    EXPECT_TRUE(resumed());
    EXPECT_TRUE(backlog_.has_room());
}

TEST_F(BacklogTest, EventsCountAsWellAsBytes) {
    // A flood of small events fills the web view's queue long before it fills the bytes.
    for (int i = 0; i < 3; ++i) {
        backlog_.add(1);
    }
    EXPECT_FALSE(backlog_.has_room());
    start_wait();
    EXPECT_FALSE(resumed());
    backlog_.taken(1, true);
    EXPECT_TRUE(resumed());
}

TEST_F(BacklogTest, AnEventNotTakenFailsItForGoodAndWakesTheReader) {
    backlog_.add(200);
    backlog_.add(1);
    start_wait();
    EXPECT_FALSE(backlog_.failed());
    backlog_.taken(1, false);  // still 200 wait, yet the reader must go on to end the connection
    EXPECT_TRUE(resumed());
    EXPECT_TRUE(backlog_.failed());
    backlog_.taken(200, true);
    EXPECT_TRUE(backlog_.failed());
}

}  // namespace
