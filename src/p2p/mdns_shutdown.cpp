#include "p2p/mdns_shutdown.hpp"

namespace velmora {

// TODO: withdraw the registration once the mDNS worker records one.
void shutdown_mdns() {}

}  // namespace velmora
