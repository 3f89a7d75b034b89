// Stands in for the page: answers every "p2p-message" through `p2p_send` with the same text,
// from one thread of its own, as the page answers from the UI thread.
#pragma once

#include "p2p/state.hpp"

namespace bench {

void start_page_stand_in(velmora::P2pState& state);

}  // namespace bench
