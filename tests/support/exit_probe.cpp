// Takes the place of the mDNS withdrawal in a test build: records that the exit path ran it.
#include <cstdio>
#include <cstdlib>

#include "p2p/mdns_shutdown.hpp"

namespace velmora {

void shutdown_mdns() {
    if (const char* path = std::getenv("VELMORA_EXIT_PROBE"); path != nullptr) {
        if (std::FILE* file = std::fopen(path, "a"); file != nullptr) {
            std::fputs("shutdown_mdns\n", file);
            std::fclose(file);
        }
    }
}

}  // namespace velmora
