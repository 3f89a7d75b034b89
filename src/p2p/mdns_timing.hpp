// How often the mDNS worker resolves the services it found anew. An object of its own, so that
// a test build can link a shorter interval in its place.
#pragma once

#include <chrono>

namespace velmora {

// Well within the 180 s after which p2p_peers drops a peer not seen again.
std::chrono::milliseconds mdns_resolve_interval();

}  // namespace velmora
