// The process-wide record of this device's mDNS registration, for its withdrawal at exit.
#pragma once

#include <optional>
#include <string>

#include "p2p/mdns_daemon.hpp"
#include "p2p/state.hpp"

namespace velmora {

struct MdnsRegistration {
    MdnsDaemon daemon;  // a second handle to the worker's responder
    std::string full_name;
};

// Empty until the mDNS worker fills it; emptied by `shutdown_mdns`.
Locked<std::optional<MdnsRegistration>>& mdns_registration();

}  // namespace velmora
