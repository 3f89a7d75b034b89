/*
 * Checks the exact answer text of named commands when they are sent through the framework's own
 * dispatch. Each call carries a responder that fulfils a promise, and the test waits on the
 * matching future, so commands that answer at once and commands that answer later are tested the
 * same way. A table covers unknown names and argument errors; the later tests fill the P2P state
 * first and then look at what a command makes of it. No network takes part: a connection is a
 * queue that the test empties by hand.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <memory>

#include "commands.hpp"
#include "convert/converter_status.hpp"
#include "framework/core.hpp"
#include "p2p/outgoing_queue.hpp"
#include "p2p/state.hpp"

namespace {

using json = nlohmann::json;

// What the responder was given. `json` is kept as raw text, so a string answer still has its
// quotes and escapes.
struct Answer {
    bool ok;
    std::string json;
};

// gtest builds a new fixture for each test, so connections, names and peers set in one test never
// reach another.
class Dispatcher : public testing::Test {
protected:
    Dispatcher() {
        // The key must be the type of the stored object. The core gets the same object that
        // `state_` points to, so a test can change it after this and the commands see the change.
        core_->states.emplace(typeid(velmora::P2pState), state_);
        core_->command_handler = velmora::dispatch_command;
    }

    // The answer of one call, as the framework routes it.
    // The answer, once the command gives it.
    std::future<Answer> start(const std::string& name, std::variant<json, fw::Bytes> args) {
        // Shared with the responder, because the promise must outlive this function: p2p_send may
        // answer long after start has returned.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        core_->dispatch(fw::AppHandle(core_),
                        fw::CommandCall{name, std::move(args),
                                        fw::Responder([promise](bool ok, std::string text) {
                                            // A promise takes one value, so a second answer to the
                                            // same call would throw std::future_error here instead
                                            // of passing unnoticed.
                                            promise->set_value({ok, std::move(text)});
                                        }),
                                        "main", "main", true});
        return future;
    }

    // Bounds the wait, so a command that never answers ends as a failed comparison rather than a
    // hung run. The substitute text has no JSON quotes and so differs from a string answer.
    Answer call(const std::string& name, std::variant<json, fw::Bytes> args) {
        auto future = start(name, std::move(args));
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            return {false, "no answer"};
        }
        return future.get();
    }

    // The text is parsed before the call, so a command sees the kind of number the parser chose,
    // not its spelling: 3 arrives as an integer, 3.0 as floating point.
    Answer call_json(const std::string& name, const std::string& args) {
        return call(name, json::parse(args));
    }

    std::shared_ptr<fw::Core> core_ = std::make_shared<fw::Core>();
    std::shared_ptr<velmora::P2pState> state_ = std::make_shared<velmora::P2pState>();
};

// One call with its whole expected answer. `args` must be valid JSON, since json::parse throws on
// other text before the command is reached.
struct Case {
    const char* command;
    const char* args;  // JSON text
    bool ok;
    const char* answer;
};

// Takes only the parameter interface from gtest, because Dispatcher already derives from
// testing::Test and TestWithParam would bring in a second copy of that base.
class DispatchCases : public Dispatcher, public testing::WithParamInterface<Case> {};

// Compares text, not parsed JSON, so spacing, escapes and key order count as well.
TEST_P(DispatchCases, AnswersWithTheExactText) {
    const Case& c = GetParam();
    Answer answer = call_json(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.answer);
}

const std::string prefix = "\"invalid args `connId` for command `p2p_send`: ";

// Names match exactly: other case or a trailing space gives the not-found text with the name as
// sent. For connId the parsed kind decides. 18446744073709551615 is 2^64-1, the largest u64, and
// passes; one more no longer fits and is reported as the double 1.8446744073709552e+19. 1e3 and
// 1.0 are whole but still floating point, so they are refused, while -1 has a wrong value rather
// than a wrong type. connId is checked before message: {"connId":-1} lacks both a good id and a
// message and names the id. With no connection, a well-formed send succeeds with false.
INSTANTIATE_TEST_SUITE_P(
    Calls, DispatchCases,
    testing::Values(
        Case{"P2P_INFO", "{}", false, "\"Command P2P_INFO not found\""},
        Case{"p2p_info ", "{}", false, "\"Command p2p_info  not found\""},
        Case{"p2p", "{}", false, "\"Command p2p not found\""},
        Case{"p2p_info", "{}", true, "[\"\",0]"}, Case{"p2p_peers", "{}", true, "[]"},
        Case{"p2p_send", R"({"connId":0,"message":"hi"})", true, "false"},
        Case{"p2p_send", R"({"connId":3.0,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`3.0`, expected u64\""},
        Case{"p2p_send", R"({"connId":"3","message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: string \\\"3\\\", "
             "expected u64\""},
        Case{"p2p_send", R"({"connId":-1})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid value: integer `-1`, "
             "expected u64\""},
        Case{"p2p_send", R"({"connId":18446744073709551616,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`1.8446744073709552e+19`, expected u64\""},
        Case{"p2p_send", R"({"connId":18446744073709551615,"message":"hi"})", true, "false"},
        Case{"p2p_send", R"({"connId":1e3,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`1000.0`, expected u64\""},
        Case{"p2p_send", R"({"connId":-0,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`-0.0`, expected u64\""},
        Case{"p2p_send", R"({"connId":-0.0,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`-0.0`, expected u64\""},
        Case{"p2p_send", R"({"connId":1.0,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`1.0`, expected u64\""},
        Case{"p2p_send", R"({"connId":0e0,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`0.0`, expected u64\""},
        Case{"p2p_send", R"({"connId":99999999999999999999,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: floating point "
             "`1e+20`, expected u64\""},
        // Signs, spaces and other bases are no JSON numbers; written as text they stay text.
        Case{"p2p_send", R"({"connId":"+1","message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: string \\\"+1\\\", "
             "expected u64\""},
        Case{"p2p_send", R"({"connId":" 1","message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: string \\\" 1\\\", "
             "expected u64\""},
        Case{"p2p_send", R"({"connId":"0x1","message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: string \\\"0x1\\\", "
             "expected u64\""},
        // Space around a number is JSON's own and leaves it a plain run of digits.
        Case{"p2p_send", R"({"connId": 0 ,"message":"hi"})", true, "false"},
        Case{"p2p_send", R"({"connId":true,"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: invalid type: boolean `true`, "
             "expected u64\""},
        Case{"p2p_send", R"({"message":"hi"})", false,
             "\"invalid args `connId` for command `p2p_send`: command p2p_send missing required "
             "key connId\""},
        Case{"p2p_send", R"({"connId":1})", false,
             "\"invalid args `message` for command `p2p_send`: command p2p_send missing required "
             "key message\""},
        Case{"p2p_send", R"({"connId":1,"message":7})", false,
             "\"invalid args `message` for command `p2p_send`: invalid type: integer `7`, "
             "expected a string\""},
        Case{"converter_status", R"({"sofficePath":42})", false,
             "\"invalid args `sofficePath` for command `converter_status`: invalid type: integer "
             "`42`, expected a string\""},
        Case{"convert_to_pdf", R"({"bytesB64":""})", false,
             "\"invalid args `filename` for command `convert_to_pdf`: command convert_to_pdf "
             "missing required key filename\""},
        Case{"convert_to_pdf", R"({"filename":"a.docx","bytesB64":"","pandocPath":[]})", false,
             "\"invalid args `pandocPath` for command `convert_to_pdf`: invalid type: sequence, "
             "expected a string\""}));

// What this machine has installed decides the paths; absent, null and a payload that is no
// object all mean that no path is set.
std::string status_without_set_paths() {
    // Asks the search and the serializer directly, so the expected text fits whatever machine runs
    // the test. What is compared is how the arguments are passed on, not what the search finds.
    return velmora::serialize_converter_status(
        velmora::converter_status(std::nullopt, std::nullopt, std::nullopt));
}

TEST_F(Dispatcher, StatusWithoutSetPathsIsTheSearchResult) {
    // One test runs all three payloads, so the failure messages carry `args` to tell which one
    // went wrong.
    for (const char* args :
         {"{}", R"({"sofficePath":null,"pandocPath":null,"pdfEnginePath":null})", "[1,2]"}) {
        const Answer answer = call_json("converter_status", args);
        EXPECT_TRUE(answer.ok) << args;
        EXPECT_EQ(answer.json, status_without_set_paths()) << args;
    }
}

// A bytes payload has no keys. A command with a required key is refused with a text of its own,
// different from the one for a missing key; converter_status has only optional keys and p2p_info
// takes none, so both answer as they do for {}.
TEST_F(Dispatcher, BytesPayloadIsRefusedByKeyedCommands) {
    const fw::Bytes bytes{1, 2, 3};
    EXPECT_EQ(call("p2p_send", bytes).json,
              "\"invalid args `connId` for command `p2p_send`: command p2p_send expected a value "
              "for key connId but the IPC call used a bytes payload\"");
    EXPECT_EQ(call("converter_status", bytes).json, status_without_set_paths());
    EXPECT_EQ(call("p2p_info", bytes).json, "[\"\",0]");
}

// Three ids stand for three states: 1 has an open queue, 2 a closed one and 3 no entry. Only 1
// accepts text, and its answers stay open until the queue reports the text written or is closed; 2
// and 3 answer false.
TEST_F(Dispatcher, SendQueuesOnAnOpenConnectionOnly) {
    boost::asio::io_context writers;  // never run: no writer waits here
    auto open = std::make_shared<velmora::OutgoingQueue>(writers.get_executor(), 1 << 20);
    auto ended = std::make_shared<velmora::OutgoingQueue>(writers.get_executor(), 1 << 20);
    // Closed but still entered in the map below, so the send finds the connection and has to
    // notice that its queue takes no more text.
    ended->close();
    state_->conns.with([&](auto& conns) {
        conns[1] = open;
        conns[2] = ended;
    });
    // Answered once the text has left, so that a page that waits for the answers keeps what
    // waits for the peer bounded; and true also when the connection ends before it is written.
    auto written = start("p2p_send", json::parse(R"({"connId":1,"message":""})"));
    // Both sends use start, not call: the answers depend on what this thread does next, so call
    // would wait its full 60 seconds for nothing.
    auto dropped = start("p2p_send", json::parse(R"({"connId":1,"message":"y"})"));
    // An empty text is a message like any other. The optional must hold "", which is not equal to
    // an empty optional.
    EXPECT_EQ(open->pop(), std::optional<std::string>(""));
    // Taking the text off the queue is not enough; the answer waits for written(). A wait of zero
    // seconds only polls.
    EXPECT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    open->written();
    EXPECT_EQ(written.get().json, "true");
    // written() settles just the text that was popped. "y" is still in the queue, so its sender
    // keeps waiting.
    EXPECT_EQ(dropped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    open->close();
    EXPECT_EQ(dropped.get().json, "true");
    EXPECT_EQ(call_json("p2p_send", R"({"connId":2,"message":"x"})").json, "false");
    // A refused send leaves the entry of the closed connection in the map.
    EXPECT_EQ(state_->conns.with([](auto& conns) { return conns.count(2); }), 1U);
    EXPECT_EQ(call_json("p2p_send", R"({"connId":3,"message":"x"})").json, "false");
}

TEST_F(Dispatcher, InfoAndPeersEscapeNames) {
    // The hex escape stands last because it takes in every hex digit that follows it.
    state_->device_name.with([](std::string& name) { name = "a\"b\\c\nd\x1f"; });
    state_->port.with([](std::uint16_t& port) { port = 40123; });
    state_->peers.with([](auto& peers) {
        peers["velmora-x-1"] = {"Kim's \"PC\"", "desktop", "10.0.0.2", 5000,
                                std::chrono::steady_clock::now()};
    });
    EXPECT_EQ(call_json("p2p_info", "{}").json, R"(["a\"b\\c\nd\u001f",40123])");
    EXPECT_EQ(call_json("p2p_peers", "{}").json,
              R"([{"name":"Kim's \"PC\"","kind":"desktop","addr":"10.0.0.2","port":5000}])");
}

// AA== decodes to one zero byte, so the bytes are accepted and the name without a dot is what
// fails. The error comes back through the same responder as an argument error, as a JSON string.
TEST_F(Dispatcher, ConversionRejectsFromItsTask) {
    Answer answer = call_json("convert_to_pdf", R"({"filename":"README","bytesB64":"AA=="})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"the file has no extension to convert from\"");
}

}  // namespace
