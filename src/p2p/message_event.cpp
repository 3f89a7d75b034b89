/*
 * Splits the payload so the message travels unescaped: connection 7 gives {"conn_id":7}.
 */
#include "p2p/message_event.hpp"

namespace velmora {

fw::EventPayload p2p_message_event(const P2pMessagePayload& payload) {
    return {"{\"conn_id\":" + std::to_string(payload.conn_id) + "}", "message",
            std::string(payload.message)};
}

}  // namespace velmora
