#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "convert/run_converter.hpp"
#include "convert/scratch.hpp"

namespace {

using namespace std::chrono_literals;
using convert_test::TempDir;
using convert_test::write_script;
using velmora::run_converter;

// Long enough never to end a working run, short enough that a hang fails the test instead of
// stalling it.
constexpr auto guard_limit = std::chrono::milliseconds(60s);

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Four characters of one to four bytes each.
const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

struct ScriptRun {
    const char* what;
    std::string body;
    std::vector<std::string> args;
    std::optional<std::string> error;
};

void PrintTo(const ScriptRun& r, std::ostream* os) {
    *os << r.what;
}

class ConverterRuns : public testing::TestWithParam<ScriptRun> {};

TEST_P(ConverterRuns, EndsWithTheExpectedOutcome) {
    TempDir dir;
    const auto program = write_script(dir.path() / "converter", GetParam().body);
    EXPECT_EQ(run_converter({program, GetParam().args}, guard_limit), GetParam().error)
        << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterRuns,
    testing::Values(
        ScriptRun{"success discards output", "echo out; echo err >&2; exit 0", {}, std::nullopt},
        ScriptRun{"failure without standard error", "exit 1", {}, ""},
        ScriptRun{"standard error unchanged",
                  "printf ' bad\\n thing\\n' >&2; exit 3",
                  {},
                  " bad\n thing\n"},
        ScriptRun{"ended by a signal", "printf gone >&2; kill -KILL $$", {}, "gone"},
        ScriptRun{"first 400 characters, not bytes",
                  "printf '%s' '" + repeat(mixed, 250) + "' >&2; exit 1",
                  {},
                  repeat(mixed, 100)},
        ScriptRun{"invalid UTF-8 replaced",
                  "printf '\\377ok\\342\\202' >&2; exit 1",
                  {},
                  "\xEF\xBF\xBDok\xEF\xBF\xBD"},
        // Far more than a pipe holds, on both outputs: only draining both lets it end.
        ScriptRun{"both outputs drained",
                  "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero | tr '\\0' x >&2; exit 2",
                  {},
                  repeat("x", 400)},
        ScriptRun{"arguments reach it verbatim, no shell",
                  "for a in \"$@\"; do printf '[%s]' \"$a\" >&2; done; exit 1",
                  {"a b", "$(false)", "*", "", "; exit 0", "--x=\"y\""},
                  "[a b][$(false)][*][][; exit 0][--x=\"y\"]"}));

TEST(RunConverter, InheritsEnvironmentAndWorkingDirectory) {
    TempDir dir;
    const auto program = write_script(dir.path() / "converter",
                                      "printf '%s|%s' \"$PWD\" \"$VELMORA_MARK\" >&2; exit 1");
    const convert_test::ScopedEnv mark("VELMORA_MARK", "marked");
    const convert_test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(run_converter({program, {}}, guard_limit), dir.str() + "|marked");
}

TEST(RunConverter, StandardInputIsAtEndOfInput) {
    TempDir dir;
    const auto program = write_script(dir.path() / "converter", "cat; exit $?");
    // Our own standard input is a pipe nobody writes to: a converter that inherited it would
    // wait on it until the limit.
    int never_written[2];
    ASSERT_EQ(pipe(never_written), 0);
    const int saved = dup(STDIN_FILENO);
    dup2(never_written[0], STDIN_FILENO);
    const auto outcome = run_converter({program, {}}, guard_limit);
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(never_written[0]);
    close(never_written[1]);
    EXPECT_EQ(outcome, std::nullopt);
}

// The descriptors open in a process started through the shell's converter runner, by number,
// with what they lead to, as the program listing them saw them; its own listing is left out.
std::map<int, std::string> descriptors_of_a_converter(const TempDir& dir) {
    const auto listing = dir.path() / "descriptors";
    const auto program =
        write_script(dir.path() / "converter", "exec ls -l /proc/self/fd > \"$1\"");
    EXPECT_EQ(run_converter({program, {listing.string()}}, guard_limit), std::nullopt);
    std::map<int, std::string> open;
    std::istringstream lines(convert_test::read_text(listing));
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        const auto number = line.rfind(' ', arrow - 1) + 1;
        std::string target = line.substr(arrow + 4);
        if (!target.starts_with("/proc/")) {
            open.emplace(std::stoi(line.substr(number, arrow - number)), std::move(target));
        }
    }
    return open;
}

// Descriptors made without close-on-exec, as sockets are, must not reach the converter: a peer
// connection or the listener would stay open for as long as it runs.
TEST(RunConverter, StartsWithTheThreeStandardDescriptorsOnly) {
    TempDir dir;
    const int file = open((dir.path() / "held-open").c_str(), O_CREAT | O_RDWR, 0600);
    const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(socket_fd, 0);
    const std::map<int, std::string> open = descriptors_of_a_converter(dir);
    close(file);
    close(socket_fd);
    ASSERT_EQ(open.size(), 3u) << testing::PrintToString(open);
    EXPECT_EQ(open.at(0), "/dev/null");
    EXPECT_EQ(open.at(1), (dir.path() / "descriptors").string());
    EXPECT_TRUE(open.at(2).starts_with("pipe:")) << open.at(2);
}

struct StartFailure {
    const char* what;
    std::optional<std::string> content;  // none: no file at all
    bool executable;
    std::string error;
};

void PrintTo(const StartFailure& f, std::ostream* os) {
    *os << f.what;
}

class ConverterStartFailures : public testing::TestWithParam<StartFailure> {};

TEST_P(ConverterStartFailures, GiveTheSystemsText) {
    TempDir dir;
    const auto program = dir.path() / "converter";
    if (GetParam().content) {
        convert_test::write_text(program, *GetParam().content);
        if (GetParam().executable) {
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        }
    }
    EXPECT_EQ(run_converter({program, {}}, guard_limit), GetParam().error) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterStartFailures,
    testing::Values(StartFailure{"missing", std::nullopt, false, "No such file or directory"},
                    StartFailure{"not executable", "#!/bin/sh\nexit 0\n", false,
                                 "Permission denied"},
                    // Without an interpreter line no shell is tried in its place.
                    StartFailure{"no interpreter line", "exit 0\n", true, "Exec format error"}));

// The converter's end decides, not the end of its output: a helper it leaves running with the
// same pipes does not hold the conversion up.
TEST(RunConverter, AHelperLeftRunningDoesNotHoldTheResult) {
    TempDir dir;
    const auto pid_file = dir.path() / "helper.pid";
    const auto program = write_script(dir.path() / "converter",
                                      "sleep 120 & echo $! > \"$1\"; printf done >&2; exit 4");
    EXPECT_EQ(run_converter({program, {pid_file.string()}}, guard_limit), "done");
    kill(std::stoi(convert_test::read_text(pid_file)), SIGKILL);
}

bool process_gone(pid_t pid) {
    const std::string stat = convert_test::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.find(") ");
    return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
}

TEST(RunConverter, TheLimitEndsTheWholeProcessGroup) {
    TempDir dir;
    const auto pid_file = dir.path() / "helper.pid";
    const auto program = write_script(dir.path() / "converter",
                                      "sleep 60 & echo $! > \"$1\"; printf waiting >&2; wait");
    EXPECT_EQ(run_converter({program, {pid_file.string()}}, 2s), velmora::converter_timeout_text);

    const std::string helper = convert_test::read_text(pid_file);
    ASSERT_FALSE(helper.empty());
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = process_gone(std::stoi(helper));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << "the converter's helper survived the limit";
}

}  // namespace
