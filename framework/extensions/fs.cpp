/*
 * Lets pages write files, either whole with write_file or in pieces through a handle that open
 * returns and write uses. The path must be one that allowed_paths holds; this is checked when a
 * file is opened, so a later write needs only the handle id. Descriptors from open sit in files_
 * under these ids until the object is destroyed. When a helper returns no value, permitted_path
 * has already answered the call, while bytes_arg and open_flags leave the rejection to the
 * handler.
 */
#include "framework/extensions/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/extensions/allowed_paths.hpp"
#include "framework/modules/command_args.hpp"

namespace fw::extensions {
namespace {

using modules::reject_argument;
using modules::string_arg;

const nlohmann::json& arguments(const CommandCall& call) {
    // Static, so the returned reference stays valid when there are no object arguments; otherwise
    // it points into the call.
    static const nlohmann::json none = nlohmann::json::object();
    const auto* args = std::get_if<nlohmann::json>(&call.args);
    return args != nullptr && args->is_object() ? *args : none;
}

// A whole number of at least 0, however the JSON holds it.
std::optional<std::uint64_t> natural(const nlohmann::json& value) {
    // Tested first because is_number_integer also holds for unsigned values, and one from 2^63 up
    // would turn negative as an int64. A signed 5 passes below; -1 and 1.0 do not.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<Bytes> bytes_arg(const CommandCall& call, const char* key) {
    const nlohmann::json& args = arguments(call);
    auto it = args.find(key);
    if (it == args.end() || !it->is_array()) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(it->size());
    for (const auto& value : *it) {
        const auto byte = natural(value);
        // Checked before narrowing, where 300 would become 44. One bad element refuses the whole
        // array.
        if (!byte || *byte > 255) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<unsigned char>(*byte));
    }
    return bytes;
}

// The flags of `open`, or none when an option is not a boolean.
std::optional<int> open_flags(const CommandCall& call) {
    const nlohmann::json& args = arguments(call);
    const auto options = args.find("options");
    if (options == args.end() || options->is_null()) {
        return O_RDONLY;
    }
    if (!options->is_object()) {
        return std::nullopt;
    }
    bool write = false, create = false, truncate = false, append = false;
    for (auto [key, flag] : {std::pair{"write", &write}, std::pair{"create", &create},
                             std::pair{"truncate", &truncate}, std::pair{"append", &append}}) {
        if (auto it = options->find(key); it != options->end() && !it->is_null()) {
            if (!it->is_boolean()) {
                return std::nullopt;
            }
            *flag = it->get<bool>();
        }
    }
    // Append alone also opens for writing: {append: true, create: true} gives O_WRONLY, O_CREAT
    // and O_APPEND. No combination gives a handle for both reading and writing.
    return (write || append ? O_WRONLY : O_RDONLY) | (create ? O_CREAT : 0) |
           (truncate ? O_TRUNC : 0) | (append ? O_APPEND : 0);
}

// The path argument when the user chose it in a save dialog; else the call is answered.
std::optional<std::string> permitted_path(CommandCall& call) {
    auto path = string_arg(call, "path");
    if (!path) {
        reject_argument(call, "path", "a string");
        return std::nullopt;
    }
    if (!allowed_paths::contains(*path)) {
        call.responder.reject_text("forbidden path: " + *path);
        return std::nullopt;
    }
    return path;
}

bool write_all(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    // The system call may take fewer bytes than asked: if 4 of 10 go out, the next round starts at
    // offset 4 with 6 left. Empty data succeeds without a system call.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Takes the reason from errno, which must still be that of the failed call when this runs.
void reject_errno(CommandCall& call, const std::string& what) {
    call.responder.reject_text(what + ": " + std::strerror(errno));
}

}  // namespace

FileSystem::~FileSystem() {
    for (const auto& [rid, fd] : files_) {
        ::close(fd);
    }
}

void FileSystem::handle(const AppHandle& app, std::string_view command, CommandCall call,
                        const acl::Scope& scope) {
    if (command == "write_file") {
        write_file(call);
    } else if (command == "open") {
        open(call);
    } else if (command == "write") {
        write(call);
    } else {
        Extension::handle(app, command, std::move(call), scope);
    }
}

void FileSystem::write_file(CommandCall& call) {
    // Both arguments are checked before the file is opened, because O_TRUNC empties an existing
    // file at once.
    auto contents = bytes_arg(call, "contents");
    if (!contents) {
        return reject_argument(call, "contents", "an array of byte values");
    }
    auto path = permitted_path(call);
    if (!path) {
        return;
    }
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return reject_errno(call, "failed to open " + *path);
    }
    const bool written = write_all(fd, *contents);
    // Closing can overwrite errno, so the reason of a failed write is kept across it and put back
    // for reject_errno.
    const int saved_errno = errno;
    ::close(fd);
    if (!written) {
        errno = saved_errno;
        return reject_errno(call, "failed to write " + *path);
    }
    call.responder.resolve("null");
}

void FileSystem::open(CommandCall& call) {
    auto flags = open_flags(call);
    if (!flags) {
        return reject_argument(call, "options",
                               "an object of booleans write, create, truncate and append");
    }
    auto path = permitted_path(call);
    if (!path) {
        return;
    }
    const int fd = ::open(path->c_str(), *flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        return reject_errno(call, "failed to open " + *path);
    }
    // The page gets a counter value, not the descriptor; files_ maps it back and owns the
    // descriptor.
    files_[++last_rid_] = fd;
    call.responder.resolve(std::to_string(last_rid_));
}

void FileSystem::write(CommandCall& call) {
    const nlohmann::json& args = arguments(call);
    // The key is looked for first because operator[] on a const json must not be given a missing
    // one.
    const auto rid = args.contains("rid") ? natural(args["rid"]) : std::nullopt;
    if (!rid) {
        return reject_argument(call, "rid", "a handle id");
    }
    auto data = bytes_arg(call, "data");
    if (!data) {
        return reject_argument(call, "data", "an array of byte values");
    }
    auto file = files_.find(*rid);
    if (file == files_.end()) {
        return call.responder.reject_text("no open file with handle id " + std::to_string(*rid));
    }
    // A failure can leave part of the data written; success means all of it went out, hence the
    // full size as the answer.
    if (!write_all(file->second, *data)) {
        return reject_errno(call, "failed to write");
    }
    call.responder.resolve(std::to_string(data->size()));
}

}  // namespace fw::extensions
