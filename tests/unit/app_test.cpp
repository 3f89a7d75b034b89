/*
 * Drives the core and the builder without windows: calls go in through dispatch and events through
 * run_event, and the tests look at what comes out. Small recorders act as extensions and write to
 * a log owned by the test. A call's outcome is read from one shared answer, which its responder
 * fills in when the call is resolved or rejected.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/core.hpp"

namespace {

struct Answer {
    bool ok = false;
    std::string json;
};

// The responder holds its own share of the answer, so it still works after the call has been moved
// away, and the test reads the result through the other share.
fw::CommandCall make_call(std::string name, bool local, std::shared_ptr<Answer> answer) {
    return fw::CommandCall{std::move(name),
                           nlohmann::json::object(),
                           fw::Responder([answer](bool ok, std::string json) {
                               *answer = {ok, std::move(json)};
                           }),
                           "main",
                           "main",
                           local};
}

// Holds the log by reference and hands out views of its own name, so the log must outlive the
// recorder, and the recorder the scripts taken from it.
class Recorder final : public fw::Extension {
public:
    Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    std::string_view name() const override { return name_; }
    std::vector<std::string_view> page_scripts() const override { return {name_}; }
    void on_event(const fw::AppHandle&, const fw::RunEvent&) override { log_.push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

struct DispatchCase {
    const char* name;
    bool local;
    bool handler_takes_it;
    // Rejections are JSON text, hence the quotes inside the expected strings.
    const char* rejection;  // null when the handler answered
};

class Dispatch : public testing::TestWithParam<DispatchCase> {};

// A handler that returns false leaves the call unanswered, and dispatch then rejects it as not
// found. In the ACL rows the handler would take the call, so the rejection shows that the
// permission check has the last word.
TEST_P(Dispatch, RoutesEveryCallToOneAnswer) {
    auto core = std::make_shared<fw::Core>();
    std::vector<std::string> handled;
    const bool takes = GetParam().handler_takes_it;
    core->command_handler = [&](const fw::AppHandle&, fw::CommandCall& call) {
        handled.push_back(call.name);
        if (takes) {
            call.responder.resolve("true");
        }
        return takes;
    };
    auto answer = std::make_shared<Answer>();
    core->dispatch(fw::AppHandle(core), make_call(GetParam().name, GetParam().local, answer));
    if (GetParam().rejection == nullptr) {
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(handled, std::vector<std::string>{GetParam().name});
    } else {
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->json, GetParam().rejection);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Dispatch,
    testing::Values(DispatchCase{"p2p_info", true, true, nullptr},
                    DispatchCase{"nothing", true, false, "\"Command nothing not found\""},
                    DispatchCase{"p2p_info", false, true,
                                 "\"Command p2p_info not allowed by ACL\""},
                    DispatchCase{"plugin:fs|read_file", true, true,
                                 "\"Command plugin:fs|read_file not allowed by ACL\""}));

TEST(RunEvents, ReachEveryExtensionInOrderThenTheHook) {
    std::vector<std::string> log;
    auto core = std::make_shared<fw::Core>();
    core->extensions.push_back(std::make_unique<Recorder>("websocket", log));
    core->extensions.push_back(std::make_unique<Recorder>("opener", log));
    core->run_event_hook = [&](const fw::AppHandle&, const fw::RunEvent& event) {
        log.push_back(event.kind == fw::RunEventKind::exit ? "hook:exit" : "hook:other");
    };
    core->run_event(fw::AppHandle(core), {fw::RunEventKind::exit, {}});
    EXPECT_EQ(log, (std::vector<std::string>{"websocket", "opener", "hook:exit"}));
    EXPECT_EQ(core->page_scripts(), (std::vector<std::string_view>{"websocket", "opener"}));
}

TEST(PageScripts, CoreModulesComeBeforeExtensions) {
    std::vector<std::string> log;
    auto core = std::make_shared<fw::Core>();
    core->extensions.push_back(std::make_unique<Recorder>("opener", log));
    // Added after the extension, yet its script comes first: the order follows the two lists, not
    // the time of adding.
    core->modules.push_back(std::make_unique<Recorder>("window", log));
    EXPECT_EQ(core->page_scripts(), (std::vector<std::string_view>{"window", "opener"}));
}

struct Counter {
    int value = 0;
};

TEST(SharedState, IsFoundByType) {
    fw::Builder builder;
    auto counter = std::make_shared<Counter>();
    builder.manage(counter);
    fw::Context context;
    // The context keeps a pointer to this table, so it is declared before the app and outlives it.
    // An empty table is enough for build to succeed.
    fw::AssetTable empty{};
    context.assets = &empty;
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app);
    EXPECT_EQ(app.value().handle().state<Counter>(), counter.get());
    EXPECT_EQ(app.value().handle().state<std::string>(), nullptr);
}

// The statement ends its process, so googletest runs it in a child, which must exit with code 101
// and write the given text to stderr.
TEST(SharedStateDeathTest, ASecondValueOfOneTypeStopsStartUp) {
    EXPECT_EXIT(
        {
            fw::Builder builder;
            builder.manage(std::make_shared<Counter>()).manage(std::make_shared<Counter>());
        },
        testing::ExitedWithCode(101), "already being managed");
}

TEST(Builder, RefusesAContextWithoutWebFiles) {
    auto app = fw::Builder().build(fw::Context{});
    ASSERT_FALSE(app);
    EXPECT_NE(app.err().message.find("embedded web files"), std::string::npos);
}

}  // namespace
