#include "convert/run_converter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "framework/utf8.hpp"

extern char** environ;

namespace velmora {
namespace {

constexpr std::size_t max_error_chars = 400;
// A scalar value takes at most four bytes and each invalid subpart becomes one scalar value, so
// this many bytes decide the first 400 of them; the rest of standard error is read and dropped.
constexpr std::size_t kept_error_bytes = max_error_chars * 4;

std::string os_error_text(int error) {
    return std::system_category().message(error);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Close-on-exec, so that a converter started by another thread meanwhile inherits no end and
// every read end sees its end of input when its own converter is gone.
std::optional<Pipe> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    Pipe pipe{Fd(fds[0]), Fd(fds[1])};
    fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK);
    return pipe;
}

// One read of what is there, so that a converter that writes without pause cannot keep us from
// the clock; closes the descriptor at end of input. `kept` takes bytes up to kept_error_bytes,
// or none when it is null. True when bytes came.
bool read_some(Fd& fd, std::string* kept) {
    if (fd.get() < 0) {
        return false;
    }
    std::array<char, 65536> buffer;
    ssize_t got;
    do {
        got = read(fd.get(), buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        if (kept != nullptr && kept->size() < kept_error_bytes) {
            const auto room = kept_error_bytes - kept->size();
            kept->append(buffer.data(), std::min(static_cast<std::size_t>(got), room));
        }
        return true;
    }
    if (got == 0 || errno != EAGAIN) {
        fd.reset();
    }
    return false;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

int wait_for_exit(pid_t pid, int& status) {
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Ends the converter with every helper it started.
void kill_group_and_reap(pid_t pid) {
    kill(-pid, SIGKILL);
    int status = 0;
    wait_for_exit(pid, status);
}

}  // namespace

std::optional<std::string> run_converter(const ConverterRun& run, std::chrono::milliseconds limit) {
    auto output = make_pipe();
    auto error = make_pipe();
    if (!output || !error) {
        return os_error_text(errno);
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, output->write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, error->write_end.get(), STDERR_FILENO);
    // Sockets and other descriptors made without close-on-exec (the peer link's among them)
    // would stay open as long as the converter runs.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&setup.attributes, 0);

    const std::string program = run.program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : run.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    pid_t pid = 0;
    if (int failed = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                 argv.data(), environ)) {
        return os_error_text(failed);
    }
    output->write_end.reset();
    error->write_end.reset();

    // Through syscall: Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
    const Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (exited.get() < 0) {
        const int failed = errno;
        kill_group_and_reap(pid);
        return os_error_text(failed);
    }
    std::string standard_error;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill_group_and_reap(pid);
            return std::string(converter_timeout_text);
        }
        // A closed pipe has fd -1, which poll passes over.
        std::array<pollfd, 3> watched{pollfd{exited.get(), POLLIN, 0},
                                      pollfd{output->read_end.get(), POLLIN, 0},
                                      pollfd{error->read_end.get(), POLLIN, 0}};
        if (poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int failed = errno;
            kill_group_and_reap(pid);
            return os_error_text(failed);
        }
        read_some(output->read_end, nullptr);
        read_some(error->read_end, &standard_error);
        if (watched[0].revents != 0) {
            break;
        }
    }
    int status = 0;
    if (int failed = wait_for_exit(pid, status)) {
        return os_error_text(failed);
    }
    // What it wrote before it ended; a helper it left behind holding the pipe is not waited for.
    while (standard_error.size() < kept_error_bytes &&
           read_some(error->read_end, &standard_error)) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    return converter_error_text(standard_error);
}

std::string converter_error_text(std::string_view standard_error) {
    std::string text = fw::utf8_lossy(standard_error);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Lead bytes start scalar values; continuation bytes are 10xxxxxx.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > max_error_chars) {
            text.resize(i);
            break;
        }
    }
    return text;
}

}  // namespace velmora
