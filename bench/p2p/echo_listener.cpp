// Events of the benchmark go to the echo listener instead of web views.
#include "echo_listener.hpp"

#include <cstdlib>
#include <string_view>

#include "framework/backend.hpp"
#include "p2p/commands.hpp"

namespace bench {
namespace {

velmora::P2pState* echo_state = nullptr;

// The benchmark's texts are letters only, so each comes beside a payload of {"conn_id":…}.
void echo(const fw::EventPayload& payload) {
    constexpr std::string_view id_key = "{\"conn_id\":";
    const std::uint64_t conn_id = std::strtoull(payload.json.c_str() + id_key.size(), nullptr, 10);
    velmora::p2p_send(conn_id, payload.text, *echo_state);
}

}  // namespace

void start_echo_listener(velmora::P2pState& state) {
    echo_state = &state;
}

}  // namespace bench

namespace fw::backend {

void emit_to_pages(std::string event, EventPayload payload, Handled handled) {
    if (event == "p2p-message") {
        bench::echo(payload);
    }
    if (handled) {
        handled(true);
    }
}

}  // namespace fw::backend
