// A backend without pages for the peer-link test host: every event becomes a line on stdout.
#include <cstdio>
#include <mutex>

#include "framework/backend.hpp"
#include "host_output.hpp"

namespace p2p_host {

void print_line(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace p2p_host

namespace fw::backend {

void emit_to_pages(std::string event, std::string payload_json) {
    p2p_host::print_line("event " + event + " " + payload_json);
}

}  // namespace fw::backend
