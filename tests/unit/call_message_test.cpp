/*
 * Feeds written messages to parse_call_message and checks either the name and arguments it returns
 * or the exact text of its refusal. Tables of cases do most of the work: one for accepted
 * messages, three for refused ones that share a single test, and one for calls whose text travels
 * beside the JSON and is put in place by raw. The other tests pin number kinds and size limits.
 * Small helpers wrap a fragment in a full message, so a case shows only the part it tests.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/call_message.hpp"

namespace {

using json = nlohmann::json;

// For 2 this gives [[]], two levels in four bytes.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

std::string with_args(const std::string& args) {
    return R"({"cmd":"x","args":)" + args + "}";
}

std::string with_bytes(const std::string& bytes) {
    return R"({"cmd":"p2p_info","bytes":)" + bytes + "}";
}

struct Accepted {
    std::string text;
    std::string name;
    // The alternative held counts as well: variants holding different ones never compare equal, so
    // bytes must arrive as fw::Bytes and args as JSON.
    std::variant<json, fw::Bytes> args;
};

// Failures name the message, cut short, rather than the bytes of the case.
void PrintTo(const Accepted& accepted, std::ostream* out) {
    *out << accepted.text.substr(0, 80);
}

class AcceptedCall : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCall, GivesTheNameAndArguments) {
    auto call = fw::parse_call_message(GetParam().text);
    ASSERT_TRUE(call) << call.err().message;
    EXPECT_EQ(call.value().name, GetParam().name);
    EXPECT_EQ(call.value().args, GetParam().args);
}

// A missing args becomes an empty object, while a written null stays null. Of repeated keys the
// last wins, at the top and inside args: cmd x then y gives y, and a 1 then [2] gives [2]. The
// message with the NUL needs its length of 13 spelt out, as a plain literal would end at that
// byte.
INSTANTIATE_TEST_SUITE_P(
    Messages, AcceptedCall,
    testing::Values(Accepted{R"({"cmd":"p2p_send","args":{"connId":1,"message":"é"}})", "p2p_send",
                             json{{"connId", 1}, {"message", "é"}}},
                    Accepted{R"({"cmd":"p2p_info"})", "p2p_info", json::object()},
                    Accepted{R"({"cmd":"","args":null})", "", json(nullptr)},
                    Accepted{R"({"cmd":"x","args":[1,"a"],"other":{}})", "x", json{1, "a"}},
                    Accepted{with_bytes("[0,1,255,-0]"), "p2p_info", fw::Bytes{0, 1, 255, 0}},
                    Accepted{with_bytes("[]"), "p2p_info", fw::Bytes{}},
                    // A byte order mark before the message, and a NUL byte after it, which
                    // ends the text.
                    Accepted{"\xEF\xBB\xBF{\"cmd\":\"x\"}", "x", json::object()},
                    Accepted{std::string("{\"cmd\":\"x\"}\0{", 13), "x", json::object()},
                    Accepted{R"({"cmd":"x","cmd":"y","args":1,"args":{"a":1,"a":[2]}})", "y",
                             json{{"a", {2}}}},
                    // The whole message may nest as deep as the limit, and no deeper.
                    Accepted{with_args(nested(127)), "x", json::parse(nested(127))}));

struct Refused {
    std::string text;
    std::string reason;
};

// The deepest case holds two million brackets, which a failure must not print in full.
void PrintTo(const Refused& refused, std::ostream* out) {
    *out << refused.text.substr(0, 80);
}

class RefusedCall : public testing::TestWithParam<Refused> {};

TEST_P(RefusedCall, GivesTheRejectionText) {
    auto call = fw::parse_call_message(GetParam().text);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.err().message, "malformed command call: " + GetParam().reason);
}

const std::string not_bytes = "`bytes` is not an array of integers from 0 to 255";
const std::string not_object = "not a JSON object";
const std::string no_name = "`cmd` is not a string";

// A byte must be written as an integer, so 1.0 and 1e2 are refused although their values would
// fit. The long numbers lie at the edges of 64 bits: 9223372036854775808 is one above the signed
// maximum, and a bare cast to eight bits would turn it into a valid-looking 0.
INSTANTIATE_TEST_SUITE_P(
    Bytes, RefusedCall,
    testing::Values(
        Refused{with_bytes(R"(["x"])"), not_bytes}, Refused{with_bytes("[null]"), not_bytes},
        Refused{with_bytes("[[1]]"), not_bytes}, Refused{with_bytes("[{}]"), not_bytes},
        Refused{with_bytes("[true]"), not_bytes}, Refused{with_bytes("[256]"), not_bytes},
        Refused{with_bytes("[-1]"), not_bytes}, Refused{with_bytes("[1.5]"), not_bytes},
        Refused{with_bytes("[1.0]"), not_bytes}, Refused{with_bytes("[1e2]"), not_bytes},
        Refused{with_bytes("[18446744073709551615]"), not_bytes},
        Refused{with_bytes("[9223372036854775808]"), not_bytes},
        Refused{with_bytes("[18446744073709551616]"), not_bytes},
        Refused{with_bytes("[-9223372036854775809]"), not_bytes},
        Refused{with_bytes(R"("AAEC")"), not_bytes}, Refused{with_bytes("null"), not_bytes},
        Refused{with_bytes(R"({"0":1})"), not_bytes}));

// Whatever is not one whole JSON object shares a reason: empty or broken text, another kind of
// value, a second value after the first, a number too large for a double, or a string that is not
// valid Unicode. Only a proper object can fail for its name, and keys are case-sensitive, so CMD
// does not serve as cmd.
INSTANTIATE_TEST_SUITE_P(
    Shape, RefusedCall,
    testing::Values(
        Refused{"", not_object}, Refused{"{", not_object}, Refused{"nul", not_object},
        Refused{"null", not_object}, Refused{"42", not_object}, Refused{R"("cmd")", not_object},
        Refused{R"([{"cmd":"x"}])", not_object}, Refused{R"({"cmd":"x"} {})", not_object},
        Refused{with_args("1e400"), not_object}, Refused{with_args("-1e400"), not_object},
        Refused{with_args("1e99999999999999999999"), not_object},
        Refused{R"({"cmd":"\ud800"})", not_object}, Refused{"{\"cmd\":\"\xFF\"}", not_object},
        Refused{"{\"cmd\":\"\xED\xA0\x80\"}", not_object},
        Refused{std::string("{\"cmd\":\"a\0\"}", 11), not_object},
        Refused{"[object Object]", not_object}, Refused{"{}", no_name},
        Refused{R"({"cmd":1})", no_name}, Refused{R"({"cmd":null})", no_name},
        Refused{R"({"cmd":["p2p_info"]})", no_name}, Refused{R"({"CMD":"p2p_info"})", no_name}));

// The object around args is a level too, so 127 arrays make 128 and pass, while 128 make 129 and
// fail. The million levels matter because a reader that recursed once per level could run out of
// stack before it refused them.
INSTANTIATE_TEST_SUITE_P(
    Depth, RefusedCall,
    testing::Values(Refused{with_args(nested(128)), "nested deeper than 128 levels"},
                    Refused{with_args(nested(1'000'000)), "nested deeper than 128 levels"},
                    Refused{with_args(R"({"a":)" + nested(200) + "}"),
                            "nested deeper than 128 levels"}));

// Commands tell integers from fractions and unsigned from signed, so each number keeps the kind
// it is written as, and what underflows reads as zero. Each is read alone, as a number that one
// reader refuses would hide the others.
TEST(CallMessage, KeepsTheKindOfEachNumber) {
    using kind = json::value_t;
    // Integers stay integers while 64 bits hold them: 18446744073709551615 is unsigned, and one
    // more becomes a float. A minus sign makes even -0 signed, though it prints as 0.
    const std::vector<std::tuple<std::string, kind, std::string>> numbers{
        {"0", kind::number_unsigned, "0"},
        {"-0", kind::number_integer, "0"},
        {"-1", kind::number_integer, "-1"},
        {"18446744073709551615", kind::number_unsigned, "18446744073709551615"},
        {"18446744073709551616", kind::number_float, "1.8446744073709552e+19"},
        {"-9223372036854775809", kind::number_float, "-9.223372036854776e+18"},
        {"-0.0", kind::number_float, "-0.0"},
        {"1.5", kind::number_float, "1.5"},
        {"1e-400", kind::number_float, "0.0"},
        {"0e99999999999999999999", kind::number_float, "0.0"},
        {"1e-99999999999999999999", kind::number_float, "0.0"}};
    for (const auto& [text, expected_kind, expected_text] : numbers) {
        auto call = fw::parse_call_message(with_args("[" + text + "]"));
        ASSERT_TRUE(call) << text << ": " << call.err().message;
        const json& number = std::get<json>(call.value().args).at(0);
        EXPECT_EQ(number.type(), expected_kind) << text;
        EXPECT_EQ(number.dump(), expected_text) << text;
    }
}

TEST(CallMessage, RefusesATextAboveTheSizeLimit) {
    // The first message is exactly 16 bytes, so the limit itself is allowed; one letter more makes
    // 17.
    const fw::CallLimits limits{.max_bytes = 16};
    EXPECT_TRUE(fw::parse_call_message(R"({"cmd":"abcdef"})", limits));
    auto call = fw::parse_call_message(R"({"cmd":"abcdefg"})", limits);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.err().message, "malformed command call: larger than 16 bytes");
}

struct WithText {
    std::string text;
    std::variant<json, fw::Bytes> args;  // null: refused
};

void PrintTo(const WithText& with_text, std::ostream* out) {
    *out << with_text.text.substr(0, 80);
}

class CallWithText : public testing::TestWithParam<WithText> {};

// Goes where "raw" says as it is: it is never read as JSON.
const std::string text = "t \\\"é\\\"";

TEST_P(CallWithText, PutsTheTextWhereRawSaysOrRefusesTheCall) {
    auto call = fw::parse_call_message(GetParam().text, text);
    // Null when the case expects bytes, so the pointer is tested before the value. A JSON null
    // marks a refusal, and those cases share one reason whatever is wrong with raw.
    const auto* refused = std::get_if<json>(&GetParam().args);
    if (refused != nullptr && refused->is_null()) {
        ASSERT_FALSE(call);
        EXPECT_EQ(call.err().message,
                  "malformed command call: `raw` does not name one or two keys of object "
                  "arguments free for the text");
        return;
    }
    ASSERT_TRUE(call) << call.err().message;
    EXPECT_EQ(call.value().name, "x");
    EXPECT_EQ(call.value().args, GetParam().args);
}

// raw is a path of one or two keys: message alone sets that key in args, while message and data
// set data in the object already at message. Refused are a missing or empty raw, three keys, a key
// that is no string, a key already taken, a first key of two that is absent or holds no object,
// and arguments that are an array or bytes. An absent args counts as an empty object.
INSTANTIATE_TEST_SUITE_P(
    Calls, CallWithText,
    testing::Values(
        WithText{R"({"cmd":"x","args":{"connId":1},"raw":["message"]})",
                 json{{"connId", 1}, {"message", text}}},
        WithText{
            R"({"cmd":"x","args":{"id":2,"message":{"type":"Text"}},"raw":["message","data"]})",
            json{{"id", 2}, {"message", {{"type", "Text"}, {"data", text}}}}},
        WithText{R"({"cmd":"x","args":{},"raw":[""]})", json{{"", text}}},
        WithText{R"({"cmd":"x","args":{"connId":1}})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{"connId":1},"raw":"message"})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{},"raw":[]})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{"a":{"b":{}}},"raw":["a","b","c"]})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{},"raw":[1]})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{"message":"y"},"raw":["message"]})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{"message":"y"},"raw":["message","data"]})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{},"raw":["message","data"]})", json(nullptr)},
        WithText{R"({"cmd":"x","args":{"a":{}},"raw":[1,"data"]})", json(nullptr)},
        WithText{R"({"cmd":"x","args":[],"raw":["message"]})", json(nullptr)},
        WithText{R"({"cmd":"x","raw":["message"]})", json{{"message", text}}},
        WithText{R"({"cmd":"x","bytes":[1],"raw":["message"]})", json(nullptr)}));

TEST(CallMessage, WithATextRefusesWhatTheTwoTogetherMakeAboveTheSizeLimit) {
    const fw::CallLimits limits{.max_bytes = 40};
    const std::string call = R"({"cmd":"x","raw":["m"]})";  // 23 bytes
    EXPECT_TRUE(fw::parse_call_message(call, std::string(17, 'a'), limits));
    // 23 + 17 = 40 just fits, and 23 + 18 = 41 does not. The text of 41 is over the limit by
    // itself, where subtracting it from the limit in unsigned arithmetic would wrap round.
    for (const std::size_t size : {std::size_t{18}, std::size_t{41}}) {
        auto refused = fw::parse_call_message(call, std::string(size, 'a'), limits);
        ASSERT_FALSE(refused) << size;
        EXPECT_EQ(refused.err().message, "malformed command call: larger than 40 bytes");
    }
}

// The text bypasses the JSON reader, so its UTF-8 needs a check of its own, with a reason that
// tells it from bad bytes in the call.
TEST(CallMessage, WithATextRefusesATextThatIsNotUtf8) {
    // A lone surrogate, as a page's string may hold one, and a cut sequence.
    for (const char* bad : {"a\xED\xA0\x80", "\xC3"}) {
        auto call = fw::parse_call_message(R"({"cmd":"x","raw":["m"]})", bad);
        ASSERT_FALSE(call);
        EXPECT_EQ(call.err().message,
                  "malformed command call: the text beside the call is not UTF-8");
    }
}

// A fault in the call keeps the reason it would have without a text, and is not blamed on raw.
TEST(CallMessage, WithATextRefusesAMalformedCallWithItsOwnReason) {
    auto call = fw::parse_call_message(R"({"cmd":42,"raw":["m"]})", "text");
    ASSERT_FALSE(call);
    EXPECT_EQ(call.err().message, "malformed command call: `cmd` is not a string");
}

}  // namespace
