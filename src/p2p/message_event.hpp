// The events through which the pages learn what the peers send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/event_payload.hpp"

namespace velmora {

// One text message received on a connection, for "p2p-message".
struct P2pMessagePayload {
    std::uint64_t conn_id;
    std::string_view message;  // valid UTF-8: the WebSocket stream checked it
};

// {"conn_id":…,"message":…}, compact, in this order.
std::string serialize_p2p_message(const P2pMessagePayload& payload);

// The same payload as the pages get it: the message beside {"conn_id":…} where it can travel
// so, else inside the JSON.
fw::EventPayload p2p_message_event(const P2pMessagePayload& payload);

}  // namespace velmora
