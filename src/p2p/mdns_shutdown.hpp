#pragma once

namespace velmora {

// Withdraws the recorded mDNS registration, waiting at most 500 ms; returns at once when
// nothing was registered.
void shutdown_mdns();

}  // namespace velmora
