/*
 * Checks that a version text is split into its numbers and labels and printed back unchanged, and
 * that malformed texts give a false result instead of a partly read version.
 */
#include <gtest/gtest.h>

#include "framework/semver.hpp"

namespace {

TEST(SemVer, ParsesFullVersions) {
    auto v = fw::parse_semver("1.20.3-rc.1+build.5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v.value().major, 1U);
    EXPECT_EQ(v.value().minor, 20U);
    EXPECT_EQ(v.value().patch, 3U);
    EXPECT_EQ(v.value().pre_release, "rc.1");
    EXPECT_EQ(v.value().build, "build.5");
    EXPECT_EQ(v.value().to_string(), "1.20.3-rc.1+build.5");
    EXPECT_EQ(fw::parse_semver("0.1.0").value().to_string(), "0.1.0");
}

class InvalidSemVer : public testing::TestWithParam<const char*> {};

TEST_P(InvalidSemVer, IsRefused) {
    EXPECT_FALSE(fw::parse_semver(GetParam()));
}

// 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds, so overflow must be
// refused, not wrapped to 0.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidSemVer,
                         testing::Values("", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3",
                                         "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", " 1.2.3",
                                         "18446744073709551616.0.0", "-1.2.3"));

}  // namespace
