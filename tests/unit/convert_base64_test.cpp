/*
 * Checks the base64 encoder and decoder against known pairs, in a round trip over every byte
 * value, and against inputs that must be refused with an exact text. The decoder returns either
 * the bytes or a Base64Error. It is strict: padding is required, and line breaks, spaces and the
 * URL alphabet are errors.
 */
#include <gtest/gtest.h>

#include "convert/scratch.hpp"

#include "convert/base64.hpp"

namespace {

using velmora::Base64Error;
using velmora::decode_base64;
using velmora::encode_base64;

// C strings end at the first zero byte, so zero bytes are left to the round trip test.
struct Vector {
    const char* bytes;
    const char* text;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Vector.
// Without it, gtest would print the raw bytes of the struct, here two pointers.
void PrintTo(const Vector& v, std::ostream* os) {
    *os << convert_test::quoted(v.text);
}

class Base64Vectors : public testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, EncodeAndDecodeBothWays) {
    EXPECT_EQ(encode_base64(GetParam().bytes), GetParam().text);
    auto decoded = decode_base64(GetParam().text);
    // The streamed message is evaluated only when the assertion fails, so this std::get does not
    // throw on a good result.
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded))
        << std::get<Base64Error>(decoded).message;
    EXPECT_EQ(std::get<std::string>(decoded), GetParam().bytes);
}

// RFC 4648, section 10.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                         Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                         Vector{"fooba", "Zm9vYmE="},
                                         Vector{"foobar", "Zm9vYmFy"}));

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    // The three lengths cover each kind of ending: 256 bytes leave 1 over a multiple of three and
    // end in ==, 255 leave none, 254 leave 2 and end in a single =.
    for (std::size_t length : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
        // Cuts from the front, so the shorter parts also move each byte value to another place
        // within its group of three.
        const std::string part = bytes.substr(bytes.size() - length);
        const std::string text = encode_base64(part);
        // The output must be one unbroken line in the standard alphabet; - and _ belong to the URL
        // form.
        EXPECT_EQ(text.find_first_of("\n\r-_"), std::string::npos);
        EXPECT_EQ(std::get<std::string>(decode_base64(text)), part);
    }
}

struct Refusal {
    const char* text;
    const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << convert_test::quoted(r.text);
}

class Base64Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Base64Refusals, NamesTheFault) {
    auto decoded = decode_base64(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<Base64Error>(decoded)) << GetParam().text;
    EXPECT_EQ(std::get<Base64Error>(decoded).message, GetParam().message);
}

// A symbol error gives the byte's code and its offset from zero: the newline after Zm9v is 10 at
// offset 4. A length error leaves out the padding, so Z=== counts as 1. In Zh==, h stands for 33,
// binary 100001; one byte needs only the upper two of those bits, and the lower four are not zero.
// Zg== has 100000 there and is accepted. In Zm9=, 9 stands for 61, binary 111101, whose lower two
// bits must be zero.
INSTANTIATE_TEST_SUITE_P(
    Strict, Base64Refusals,
    testing::Values(Refusal{"Zg", "Invalid padding"}, Refusal{"Zm8", "Invalid padding"},
                    Refusal{"Zg=", "Invalid padding"}, Refusal{"Zg===", "Invalid padding"},
                    Refusal{"Zm9v=", "Invalid padding"}, Refusal{"=", "Invalid padding"},
                    Refusal{"Zm9v\n", "Invalid symbol 10, offset 4."},
                    Refusal{"Zm9v\r\nYmFy", "Invalid symbol 13, offset 4."},
                    Refusal{"Zm 9v", "Invalid symbol 32, offset 2."},
                    Refusal{"Zm9-", "Invalid symbol 45, offset 3."},
                    Refusal{"Zm9_", "Invalid symbol 95, offset 3."},
                    Refusal{"Zg==Zg==", "Invalid symbol 61, offset 2."},
                    Refusal{"Zg=\n", "Invalid symbol 10, offset 3."},
                    Refusal{"Z", "Invalid input length: 1"},
                    Refusal{"Zm9vY", "Invalid input length: 5"},
                    Refusal{"Z===", "Invalid input length: 1"},
                    // The bits below the data of the last symbol must be zero.
                    Refusal{"Zh==", "Invalid last symbol 104, offset 1."},
                    Refusal{"Zm9=", "Invalid last symbol 57, offset 2."}));

}  // namespace
