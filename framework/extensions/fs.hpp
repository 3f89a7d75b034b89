// Extension "fs": writes files that the user picked in the save dialog.
//
// Bytes travel as JSON arrays of numbers 0-255.
//   write_file {path, contents: bytes}                       -> null (creates or replaces)
//   open {path, options?: {write, create, truncate, append}} -> a handle id (number)
//   write {rid: handle id, data: bytes}                      -> the number of bytes written
// Only paths in allowed_paths are accepted; any other is refused with "forbidden path: " and
// the path as given. Handles stay open until the program exits: this platform offers no
// resources module to close them. Calls run on the main thread, so the writes through one
// handle land in the order they were made.
#pragma once

#include <cstdint>
#include <map>

#include "framework/app.hpp"

namespace fw::extensions {

class FileSystem final : public Extension {
public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    ~FileSystem() override;

    std::string_view name() const override { return "fs"; }
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;

private:
    void write_file(CommandCall& call);
    void open(CommandCall& call);
    void write(CommandCall& call);

    std::map<std::uint64_t, int> files_;  // handle id -> file descriptor
    std::uint64_t last_rid_ = 0;
};

}  // namespace fw::extensions
