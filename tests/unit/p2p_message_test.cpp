/*
 * Checks velmora::p2p_message_event, which turns a connection id and a message into the event
 * payload sent to the pages. A case gives the expected JSON as literal text, and the test compares
 * it with the joined payload and then compares that payload with the JSON library's own output. It
 * also checks whether the message travels beside the JSON or inside it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "p2p/message_event.hpp"
#include "support/event_json.hpp"

namespace {

struct MessageCase {
    std::uint64_t conn_id;
    // A std::string, since one case holds a NUL, at which a C string would end.
    std::string message;
    const char* json;
};

// Prints the id alone: it differs in each case, and the messages hold control characters.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.conn_id;
}

class P2pMessageEvent : public testing::TestWithParam<MessageCase> {};

std::string every_ascii_character() {
    std::string text;
    for (int c = 0; c < 128; ++c) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, P2pMessageEvent,
    testing::Values(
        MessageCase{1, "", R"({"conn_id":1,"message":""})"},
        MessageCase{18446744073709551615ULL, "hi",
                    R"({"conn_id":18446744073709551615,"message":"hi"})"},
        MessageCase{7, "a\"b\\c\nd\x1f", R"({"conn_id":7,"message":"a\"b\\c\nd\u001f"})"},
        MessageCase{2, "\b\f\r\t\x7f/", "{\"conn_id\":2,\"message\":\"\\b\\f\\r\\t\x7f/\"}"},
        MessageCase{3, "caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80",
                    "{\"conn_id\":3,\"message\":\"caf\xc3\xa9 \xe2\x98\x83 \xf0\x9f\x98\x80\"}"},
        MessageCase{4, every_ascii_character(),
                    "{\"conn_id\":4,\"message\":\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005"
                    "\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f\\u0010\\u0011\\u0012"
                    "\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
                    "\\u001d\\u001e\\u001f !\\\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLM"
                    "NOPQRSTUVWXYZ[\\\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7f\"}"}));

// What the pages put together is compact JSON with the JSON library's escapes; the text goes
// beside the JSON unless it holds a NUL, which the views' calls cannot carry in a text.
TEST_P(P2pMessageEvent, ReachesThePagesAsTheSamePayload) {
    const MessageCase& c = GetParam();
    const fw::EventPayload event = velmora::p2p_message_event({c.conn_id, c.message});
    EXPECT_EQ(joined_json(event), c.json);
    const nlohmann::ordered_json expected{{"conn_id", c.conn_id}, {"message", c.message}};
    EXPECT_EQ(joined_json(event), expected.dump());
    const bool beside = c.message.find('\0') == std::string::npos;
    // An empty message still has its key here; an empty text_key marks a message left inside the
    // JSON.
    EXPECT_EQ(event.text_key, beside ? "message" : "");
    EXPECT_EQ(event.text, beside ? c.message : "");
}

}  // namespace
