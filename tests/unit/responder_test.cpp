/*
 * Checks how a responder hands a command's answer to its callback: the first answer wins, a
 * responder destroyed unanswered rejects, and plain reject text is turned into a JSON string. The
 * callback appends to a vector by reference, so the vector is declared outside the responder's
 * scope.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/ipc.hpp"

namespace {

struct Answer {
    bool ok;
    std::string json;
};

fw::Responder recording(std::vector<Answer>& answers) {
    return fw::Responder([&answers](bool ok, std::string json) {
        answers.push_back({ok, std::move(json)});
    });
}

TEST(Responder, TakesExactlyOneAnswer) {
    std::vector<Answer> answers;
    {
        auto responder = recording(answers);
        responder.resolve("[\"a\",1]");
        responder.reject("\"late\"");
    }
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].json, "[\"a\",1]");
}

TEST(Responder, RejectsACallDroppedWithoutAnswer) {
    std::vector<Answer> answers;
    {
        // Moving hands over the duty to answer. If the moved-from responder also rejected when
        // destroyed, two answers would be recorded.
        auto moved_from = recording(answers);
        fw::Responder owner = std::move(moved_from);
    }
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, "\"the command was dropped without an answer\"");
}

TEST(Responder, RejectTextIsAJsonString) {
    std::vector<Answer> answers;
    recording(answers).reject_text("bad \"key\"\n\x01 \xFF");
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, "\"bad \\\"key\\\"\\n\\u0001 \xEF\xBF\xBD\"");
}

}  // namespace
