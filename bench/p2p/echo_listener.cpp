// Events of the benchmark go to the echo listener instead of web views.
#include "echo_listener.hpp"

#include <cstdlib>
#include <string_view>

#include "framework/backend.hpp"
#include "p2p/commands.hpp"

namespace bench {
namespace {

velmora::P2pState* echo_state = nullptr;

// The benchmark's texts are letters only, so the JSON string is the text itself: cutting it
// out keeps a JSON parser's cost, which is the page's, out of the native path being measured.
void echo(const std::string& payload) {
    constexpr std::string_view id_key = "{\"conn_id\":";
    constexpr std::string_view message_key = ",\"message\":\"";
    const std::uint64_t conn_id = std::strtoull(payload.c_str() + id_key.size(), nullptr, 10);
    const std::size_t start = payload.find(message_key) + message_key.size();
    velmora::p2p_send(conn_id, payload.substr(start, payload.size() - start - 2), *echo_state);
}

}  // namespace

void start_echo_listener(velmora::P2pState& state) {
    echo_state = &state;
}

}  // namespace bench

namespace fw::backend {

void emit_to_pages(std::string event, std::string payload_json, Handled handled) {
    if (event == "p2p-message") {
        bench::echo(payload_json);
    }
    if (handled) {
        handled(true);
    }
}

}  // namespace fw::backend
