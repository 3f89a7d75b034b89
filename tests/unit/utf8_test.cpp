/*
 * Runs one table of byte strings through both UTF-8 functions: the lossy conversion must give the
 * listed output, and the validity check must agree with whether that output equals the input.
 */
#include <gtest/gtest.h>

#include "framework/utf8.hpp"

namespace {

struct Case {
    std::string input;
    std::string output;
};

class Utf8Lossy : public testing::TestWithParam<Case> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(fw::utf8_lossy(GetParam().input), GetParam().output);
}

TEST_P(Utf8Lossy, CallsWellFormedWhatItLeavesAsItIs) {
    EXPECT_EQ(fw::is_utf8(GetParam().input), GetParam().input == GetParam().output);
}

// The three UTF-8 bytes of U+FFFD, the replacement character.
const std::string r = "\xEF\xBF\xBD";

// A cut-off but so far valid sequence is replaced once: F0 9F 98 gives one mark. In C0 AF neither
// byte can start a sequence, so it gives two.
INSTANTIATE_TEST_SUITE_P(Sequences, Utf8Lossy,
                         testing::Values(Case{"plain", "plain"}, Case{"caf\xC3\xA9", "caf\xC3\xA9"},
                                         Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                                         Case{"\xFF", r}, Case{"a\xC3", "a" + r},
                                         Case{"\xE2\x82", r}, Case{"\xE2\x82x", r + "x"},
                                         Case{"\xC0\xAF", r + r},                  // overlong
                                         Case{"\xED\xA0\x80", r + r + r},          // surrogate
                                         Case{"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
                                         Case{"\xF0\x9F\x98", r},
                                         Case{std::string("a\0b", 3), std::string("a\0b", 3)}));

}  // namespace
