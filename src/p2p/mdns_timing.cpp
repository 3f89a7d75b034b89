/*
 * Gives three resolves within the 180 s peer lifetime.
 */
#include "p2p/mdns_timing.hpp"

namespace velmora {

std::chrono::milliseconds mdns_resolve_interval() {
    return std::chrono::seconds(60);
}

}  // namespace velmora
