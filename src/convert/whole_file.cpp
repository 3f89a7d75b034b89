/*
 * Writes or reads a whole file through POSIX descriptors, looping because one call may move only
 * part of the bytes. An OpenFile closes the descriptor on every return path, and failures come
 * back as the system's message for errno.
 */
#include "convert/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora {
namespace {

// Call this directly after the failing call, before anything can change errno. In a return
// statement the text is built before the OpenFile destructor runs close.
std::string last_error_text() {
    return std::system_category().message(errno);
}

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    // A copy would close the same descriptor number twice, perhaps after another thread had reused
    // it.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> write_whole_file(const std::filesystem::path& path,
                                            std::string_view bytes) {
    // The mode 0600 applies only to a newly created file; an existing one keeps its mode and is
    // emptied.
    const OpenFile file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return last_error_text();
    }
    while (!bytes.empty()) {
        const ssize_t written = write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_error_text();
        }
        // After 4 of 10 bytes are written, the next round starts at the fifth.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

std::variant<std::string, FileError> read_whole_file(const std::filesystem::path& path) {
    const OpenFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return FileError{last_error_text()};
    }
    std::string bytes;
    struct stat info {};
    // The size only saves reallocations; the loop below still reads to the end, whatever fstat
    // reports.
    if (fstat(file.get(), &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    while (true) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got == 0) {
            return bytes;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileError{last_error_text()};
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace velmora
