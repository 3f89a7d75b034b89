// The peer-link state as the shell registered it at start-up.
#pragma once

#include <stdexcept>

#include "framework/app.hpp"
#include "p2p/state.hpp"

namespace velmora {

// Start-up registers the state before any task or thread of the peer link runs, so a missing
// one is a programming error: it ends the calling task or thread.
inline P2pState& registered_state(const fw::AppHandle& app) {
    P2pState* state = app.state<P2pState>();
    if (state == nullptr) {
        throw std::logic_error("state not managed: P2pState");
    }
    return *state;
}

}  // namespace velmora
