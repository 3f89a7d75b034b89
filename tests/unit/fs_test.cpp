/*
 * Drives the file system extension as a caller would, passing a command name with JSON arguments
 * to its handler and checking the JSON text it answers with and the bytes on disk. Each test works
 * in its own new folder under /tmp. A path must first be registered as allowed, which the fixture
 * does in place of a save dialog; tests of other errors register their path too, so that a refusal
 * cannot be mistaken for the error they expect.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "framework/core.hpp"
#include "framework/extensions/allowed_paths.hpp"
#include "framework/extensions/fs.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts as a failure with empty text, which is also what a test sees if the responder was not
// called.
struct Answer {
    bool ok = false;
    std::string json;
};

class FileSystemTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velmora-fs-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The answer of one call, given at once.
    Answer call(const std::string& command, json args) {
        // Shared with the responder, so the callback's target stays valid however long the
        // responder is kept.
        auto answer = std::make_shared<Answer>();
        fw::CommandCall call{"plugin:fs|" + command,
                             std::move(args),
                             fw::Responder([answer](bool ok, std::string text) {
                                 *answer = {ok, std::move(text)};
                             }),
                             "main",
                             "main",
                             true};
        extension_.handle(fw::AppHandle(core_), command, std::move(call), {});
        // Read as soon as the handler returns, so these tests depend on the command being answered
        // within that call.
        return *answer;
    }

    // A path in the test's folder that a save dialog returned.
    std::string saved(const std::string& name) {
        // Only registers the path; no file is created, and tests that need old contents write them
        // themselves.
        const std::string path = (dir_ / name).string();
        fw::extensions::allowed_paths::add(path);
        return path;
    }

    // Gives an empty string for a file that cannot be opened, so a missing file and an empty one
    // look the same here.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
    std::shared_ptr<fw::Core> core_ = std::make_shared<fw::Core>();
    fw::extensions::FileSystem extension_;
};

TEST_F(FileSystemTest, WriteFileReplacesASavedFileWithTheBytes) {
    const std::string path = saved("out.bin");
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the call. Being longer than the four new bytes, it would leave a visible tail if the file
    // were not truncated.
    std::ofstream(path) << "older and longer contents";
    const Answer answer =
        call("write_file", {{"path", path}, {"contents", json::array({0, 104, 105, 255})}});
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    // The length is given explicitly because the first byte is zero and would otherwise end the
    // string at once.
    EXPECT_EQ(contents(path), std::string("\0hi\xff", 4));
}

TEST_F(FileSystemTest, RefusesEveryPathTheUserDidNotSave) {
    const std::string allowed = saved("allowed.txt");
    fs::create_directories(dir_ / "elsewhere/real");
    fs::create_directory_symlink(dir_ / "elsewhere/real", dir_ / "link");
    // "link/.." names the test folder by its text, but "elsewhere" on disk.
    const std::string through_link = (dir_ / "link/../allowed.txt").string();
    // Several of these lead to the allowed file or resemble its path, yet each is refused: the
    // check does not accept a "./" detour, a route through a link or a trailing slash as the saved
    // path.
    for (const std::string& path :
         {(dir_ / "other.txt").string(), (dir_ / "./allowed.txt").string(), through_link,
          allowed + "/", std::string("relative.txt"), std::string()}) {
        for (const auto& [command, args] :
             {std::pair{"write_file", json{{"path", path}, {"contents", json::array({1})}}},
              std::pair{"open", json{{"path", path}, {"options", {{"write", true}}}}}}) {
            const Answer answer = call(command, args);
            EXPECT_FALSE(answer.ok) << command << " " << path;
            EXPECT_EQ(answer.json, json("forbidden path: " + path).dump()) << command;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "other.txt"));
    // The allowed name must not appear either, which shows that no variant was tidied up into the
    // saved path and then written.
    EXPECT_FALSE(fs::exists(dir_ / "allowed.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere/allowed.txt"));
}

TEST_F(FileSystemTest, RelativePathsAreResolvedAgainstTheWorkingFolder) {
    const fs::path before = fs::current_path();
    // The working directory is process-wide, so it is put back straight after the call, before any
    // check. The registered path is absolute while the call passes the bare name, so success
    // proves the name was resolved before the comparison.
    fs::current_path(dir_);
    const std::string path = saved("relative.txt");
    const Answer answer =
        call("write_file", {{"path", "relative.txt"}, {"contents", json::array({65})}});
    fs::current_path(before);
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(contents(path), "A");
}

TEST_F(FileSystemTest, RejectsMalformedArguments) {
    const std::string path = saved("args.txt");
    const std::string bytes = "expected an array of byte values";
    struct Case {
        const char* command;
        json args;
        // A fragment to look for in the answer, not the whole message.
        std::string error;
    };
    // 256 and -1 lie just outside the range of a byte, 1.5 is not an integer, and "aGk=" is text
    // where an array is required. A missing "contents" gets the same message as a wrong one.
    const Case cases[] = {
        {"write_file", {{"path", path}, {"contents", json::array({256})}}, bytes},
        {"write_file", {{"path", path}, {"contents", json::array({-1})}}, bytes},
        {"write_file", {{"path", path}, {"contents", json::array({1.5})}}, bytes},
        {"write_file", {{"path", path}, {"contents", "aGk="}}, bytes},
        {"write_file", {{"path", path}}, bytes},
        {"write_file", {{"path", 7}, {"contents", json::array({1})}}, "`path`"},
        {"open", {{"path", path}, {"options", {{"write", "yes"}}}}, "`options`"},
        {"open", {{"path", path}, {"options", true}}, "`options`"},
        {"write", {{"rid", "1"}, {"data", json::array({1})}}, "`rid`"},
        {"write", {{"rid", 1}, {"data", json::array({300})}}, bytes},
    };
    for (const Case& c : cases) {
        const Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.args;
        EXPECT_NE(answer.json.find(c.error), std::string::npos) << c.args << " " << answer.json;
    }
    // Arguments have to be checked before the file is opened, or a rejected call would leave an
    // empty file behind.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileSystemTest, WritesThroughAHandleInOrderAndCountsTheBytes) {
    const std::string path = saved("handle.txt");
    std::ofstream(path) << "stale";
    const Answer opened = call(
        "open",
        {{"path", path}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
    ASSERT_TRUE(opened.ok) << opened.json;
    const json rid = json::parse(opened.json);
    ASSERT_TRUE(rid.is_number_unsigned());

    EXPECT_EQ(call("write", {{"rid", rid}, {"data", json::array({97, 98, 99})}}).json, "3");
    // An empty write is a success that counts zero bytes, not an error.
    EXPECT_EQ(call("write", {{"rid", rid}, {"data", json::array()}}).json, "0");
    EXPECT_EQ(call("write", {{"rid", rid}, {"data", json::array({100})}}).json, "1");
    // Read while the handle is still open, so written bytes must have reached the file by the time
    // each call is answered. The text "stale" is gone because of the truncate option.
    EXPECT_EQ(contents(path), "abcd");

    // The first handle was not closed, so the second needs an id of its own. Its byte 101 has to
    // land after "abcd", not over it.
    const Answer appending = call("open", {{"path", path}, {"options", {{"append", true}}}});
    ASSERT_TRUE(appending.ok);
    EXPECT_NE(appending.json, opened.json);
    EXPECT_EQ(
        call("write", {{"rid", json::parse(appending.json)}, {"data", json::array({101})}}).json,
        "1");
    EXPECT_EQ(contents(path), "abcde");
}

TEST_F(FileSystemTest, OpenWithoutCreateNeedsAnExistingFile) {
    const std::string path = saved("missing.txt");
    const Answer answer = call("open", {{"path", path}, {"options", {{"write", true}}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.json.find("No such file or directory"), std::string::npos) << answer.json;
}

TEST_F(FileSystemTest, WriteToAnUnknownHandleIsRejected) {
    // No file was opened in this test, so no id is valid for this fixture's extension.
    const Answer answer = call("write", {{"rid", 987654}, {"data", json::array({1})}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, "\"no open file with handle id 987654\"");
}

TEST_F(FileSystemTest, OtherCommandsAreNotAvailable) {
    const Answer answer = call("read_file", {{"path", saved("read.txt")}});
    EXPECT_FALSE(answer.ok);
    // The message carries the full command name from the call, including the plugin prefix, rather
    // than the short name the handler receives separately.
    EXPECT_EQ(answer.json, "\"plugin:fs|read_file is not available on this platform\"");
}

}  // namespace
