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

// The payload as the pages get it: the message beside {"conn_id":…}, which they put together
// as {"conn_id":…,"message":…}.
fw::EventPayload p2p_message_event(const P2pMessagePayload& payload);

}  // namespace velmora
