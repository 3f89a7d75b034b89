// Takes the place of the mDNS worker's resolve interval in the test host:
// VELMORA_MDNS_RESOLVE_MS when set, else the shipped program's 60 s.
#include <chrono>
#include <cstdlib>
#include <string>

#include "p2p/mdns_timing.hpp"

namespace velmora {

std::chrono::milliseconds mdns_resolve_interval() {
    const char* shortened = std::getenv("VELMORA_MDNS_RESOLVE_MS");
    return shortened != nullptr ? std::chrono::milliseconds(std::stoul(shortened))
                                : std::chrono::seconds(60);
}

}  // namespace velmora
