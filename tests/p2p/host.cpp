// The peer link without a window, for tests driven from outside: events go to stdout, commands
// come from stdin.
//
//   p2p_host loopback [LIMIT=VALUE ...]   accepts peers on 127.0.0.1 (no mDNS), with the
//                                          connection limits given changed: max-connections,
//                                          per-address, idle-ms, handshake-ms, accept-retry-ms,
//                                          page-backlog (bytes), page-events, outgoing (bytes)
//   p2p_host listener   the whole listener with mDNS; refuses to run outside a network
//                       namespace of its own
//
// Prints "port N" once listening, then "event NAME PAYLOAD" for every event that the stand-in
// page thread runs. Commands, one a line: "send ID JSON-STRING" (answers "sent true|false"),
// "peers [SECONDS-AHEAD]", "info", "sockets" (the open socket descriptors: "sockets N"),
// "limit-fds N" (lowers the descriptor limit so that N more can be opened: "limited"),
// "hold-page" and "release-page" (stop and go on running events: "page held|released"), "page"
// (bytes of events waiting, and the most ever: "page N PEAK"), "refuse-next" (the page fails to
// take the next event: "refusing"), "exit" (withdraws the mDNS
// registration first). The end of stdin ends the program too. VELMORA_MDNS_RESOLVE_MS shortens
// the interval at which found services are resolved anew.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "framework/core.hpp"
#include "framework/runtime.hpp"
#include "host_output.hpp"
#include "p2p/commands.hpp"
#include "p2p/listener.hpp"
#include "p2p/mdns_shutdown.hpp"
#include "p2p/state.hpp"

namespace {

using boost::asio::ip::tcp;
using p2p_host::print_line;

// True inside a namespace made by `ip netns add`, as the test scripts make them: the machine's
// own namespace is never one of those.
bool in_test_network_namespace() {
    struct stat own {};
    if (stat("/proc/self/ns/net", &own) != 0) {
        return false;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        struct stat named {};
        if (stat(entry.path().c_str(), &named) == 0 && named.st_ino == own.st_ino &&
            named.st_dev == own.st_dev) {
            return true;
        }
    }
    return false;
}

std::optional<velmora::PeerLimits> parse_limits(int argc, char** argv) {
    velmora::PeerLimits limits;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto equals = arg.find('=');
        std::size_t value = 0;
        if (equals == std::string_view::npos ||
            std::from_chars(arg.data() + equals + 1, arg.data() + arg.size(), value).ec !=
                std::errc{}) {
            return std::nullopt;
        }
        const std::string_view name = arg.substr(0, equals);
        if (name == "max-connections") {
            limits.max_connections = value;
        } else if (name == "handshake-ms") {
            limits.handshake_timeout = std::chrono::milliseconds(value);
        } else if (name == "accept-retry-ms") {
            limits.accept_retry = std::chrono::milliseconds(value);
        } else if (name == "per-address") {
            limits.max_connections_per_address = value;
        } else if (name == "idle-ms") {
            limits.idle_timeout = std::chrono::milliseconds(value);
        } else if (name == "page-backlog") {
            limits.page_backlog_max = value;
        } else if (name == "page-events") {
            limits.page_events_max = value;
        } else if (name == "outgoing") {
            limits.outgoing_max = value;
        } else {
            return std::nullopt;
        }
    }
    return limits;
}

void start_loopback(const fw::AppHandle& app, const velmora::PeerLimits& limits) {
    tcp::acceptor listener(fw::runtime::io(), {boost::asio::ip::address_v4::loopback(), 0});
    print_line("port " + std::to_string(listener.local_endpoint().port()));
    fw::runtime::spawn(velmora::accept_peers(std::move(listener), app, limits));
}

std::set<int> open_descriptors() {
    std::set<int> open;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) {
        return open;
    }
    while (const dirent* entry = readdir(listing)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(listing)) {
            open.insert(fd);
        }
    }
    closedir(listing);
    return open;
}

// Sockets only: the address sanitizer's runtime opens and closes files of its own now and then.
std::size_t open_sockets() {
    std::size_t sockets = 0;
    for (const int fd : open_descriptors()) {
        std::error_code error;
        const auto target =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        sockets += !error && target.string().starts_with("socket:") ? 1 : 0;
    }
    return sockets;
}

// Descriptors take the lowest free number below the limit: the limit is set where exactly
// `more` numbers below it are free.
bool limit_descriptors(std::size_t more) {
    const std::set<int> open = open_descriptors();
    rlim_t limit = 0;
    for (std::size_t free = 0; free < more; ++limit) {
        free += open.contains(static_cast<int>(limit)) ? 0 : 1;
    }
    rlimit current{};
    getrlimit(RLIMIT_NOFILE, &current);
    current.rlim_cur = limit;
    return setrlimit(RLIMIT_NOFILE, &current) == 0;
}

// Bounded: the listener stores its port right after binding.
bool start_listener(const fw::AppHandle& app, velmora::P2pState& state) {
    fw::runtime::spawn(velmora::peer_listener(app));
    for (int i = 0; i < 1000; ++i) {
        const auto [name, port] = velmora::p2p_info(state);
        if (!name.empty()) {
            print_line("port " + std::to_string(port));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A JSON string's text. One without a backslash holds no escape and is its text as it stands:
// a test's text of many MiB is then not read character by character, which takes long under the
// thread sanitizer.
std::string text_of_json_string(const std::string& json) {
    if (json.size() >= 2 && json.front() == '"' && json.back() == '"' &&
        json.find('\\') == std::string::npos) {
        return json.substr(1, json.size() - 2);
    }
    return nlohmann::json::parse(json).get<std::string>();
}

void serve_commands(velmora::P2pState& state) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "send") {
            std::uint64_t id = 0;
            std::string text;
            words >> id;
            std::getline(words >> std::ws, text);
            const bool sent = velmora::p2p_send(id, text_of_json_string(text), state);
            print_line(std::string("sent ") + (sent ? "true" : "false"));
        } else if (command == "peers") {
            // As the list would be read that many seconds from now; stale entries go for good.
            long ahead = 0;
            words >> ahead;
            const auto now = std::chrono::steady_clock::now() + std::chrono::seconds(ahead);
            print_line("peers " + velmora::serialize_peers(velmora::p2p_peers(state, now)));
        } else if (command == "info") {
            print_line("info " + velmora::serialize_p2p_info(velmora::p2p_info(state)));
        } else if (command == "sockets") {
            print_line("sockets " + std::to_string(open_sockets()));
        } else if (command == "limit-fds") {
            std::size_t more = 0;
            words >> more;
            print_line(limit_descriptors(more) ? "limited" : "limit refused");
        } else if (command == "hold-page" || command == "release-page") {
            p2p_host::hold_page(command == "hold-page");
            print_line(command == "hold-page" ? "page held" : "page released");
        } else if (command == "refuse-next") {
            p2p_host::refuse_next_event();
            print_line("refusing");
        } else if (command == "page") {
            const auto [waiting, peak] = p2p_host::page_bytes();
            print_line("page " + std::to_string(waiting) + " " + std::to_string(peak));
        } else if (command == "exit") {
            velmora::shutdown_mdns();
            print_line("bye");
            return;
        } else {
            print_line("unknown command: " + line);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    const std::optional<velmora::PeerLimits> limits = parse_limits(argc, argv);
    if ((mode != "loopback" && mode != "listener") || !limits || (mode == "listener" && argc > 2)) {
        std::cerr << "usage: p2p_host loopback [LIMIT=VALUE ...] | listener\n";
        return 2;
    }
    if (mode == "listener" && !in_test_network_namespace()) {
        std::cerr << "p2p_host: the listener runs an mDNS responder; start it inside a network "
                     "namespace\n";
        return 2;
    }
    auto core = std::make_shared<fw::Core>();
    core->context.config.identifier = "org.velmora.p2p-host";
    auto state = std::make_shared<velmora::P2pState>();
    core->states.emplace(typeid(velmora::P2pState), state);
    const fw::AppHandle app(core);

    if (mode == "loopback") {
        start_loopback(app, *limits);
    } else if (!start_listener(app, *state)) {
        std::cerr << "p2p_host: the listener did not bind\n";
        return 1;
    }
    serve_commands(*state);
    return 0;
}
