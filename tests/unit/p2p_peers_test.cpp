/*
 * Checks velmora::p2p_peers, which lists the stored peers and removes those not seen for 180
 * seconds. The peers live in a map inside P2pState, reached by passing a function to with(). The
 * current time is an argument, so the tests move it forward without sleeping.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "p2p/commands.hpp"
#include "p2p/state.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Age {
    Clock::duration age;  // negative: stored "later" than now
    bool listed;
};

void PrintTo(const Age& a, std::ostream* os) {
    *os << std::chrono::duration_cast<std::chrono::nanoseconds>(a.age).count() << " ns";
}

class PruneAtAge : public testing::TestWithParam<Age> {};

TEST_P(PruneAtAge, ListsOnlyPeersYoungerThan180Seconds) {
    velmora::P2pState state;
    // Read once, so that the stored time and the query differ by exactly the case's age, down to
    // the nanosecond.
    const Clock::time_point now = Clock::now();
    state.peers.with([&](auto& peers) {
        peers["velmora-a-1"] = {"a", "desktop", "10.0.0.2", 4000, now - GetParam().age};
    });
    EXPECT_EQ(velmora::p2p_peers(state, now).size(), GetParam().listed ? 1U : 0U);
    // Pruning removes the record itself, not only its listing.
    EXPECT_EQ(state.peers.with([](auto& peers) { return peers.size(); }),
              GetParam().listed ? 1U : 0U);
}

// The limit itself is already too old: 180 s is removed, and one nanosecond less is kept.
INSTANTIATE_TEST_SUITE_P(Ages, PruneAtAge,
                         testing::Values(Age{0s, true}, Age{179900ms, true}, Age{180s - 1ns, true},
                                         Age{180s, false}, Age{181s, false}, Age{-5s, true}));

TEST(PruneStalePeers, AStoreAfterPruningBringsThePeerBack) {
    velmora::P2pState state;
    const Clock::time_point start = Clock::now();
    const auto store = [&](Clock::time_point seen) {
        state.peers.with([&](auto& peers) {
            peers.insert_or_assign("velmora-a-1",
                                   velmora::PeerRecord{"a", "desktop", "10.0.0.2", 4000, seen});
        });
    };
    store(start);
    ASSERT_TRUE(velmora::p2p_peers(state, start + 180s).empty());
    store(start + 200s);
    // Counted from the second store, the peer's age is 379 - 200 = 179 s, so it is listed; from
    // the first it would be 379 s.
    const auto listed = velmora::p2p_peers(state, start + 379s);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].addr, "10.0.0.2");
}

}  // namespace
