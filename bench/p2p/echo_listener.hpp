// A native listener in place of the page: answers every "p2p-message" through `p2p_send` with
// the same text, on the thread that emits the event.
#pragma once

#include "p2p/state.hpp"

namespace bench {

void start_echo_listener(velmora::P2pState& state);

}  // namespace bench
