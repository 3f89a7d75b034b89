#pragma once

#include <cstdint>
#include <string>

#include "framework/app.hpp"

namespace velmora {

// What the peer listener moves into the mDNS worker's thread.
struct MdnsWorkerArgs {
    fw::AppHandle app;
    std::string instance_name;
    std::string device_name;  // advertised as TXT `label`
    std::string kind;         // advertised as TXT `kind`
    std::uint16_t port;
};

// Body of the mDNS worker's thread: advertises this device, records the registration for
// `shutdown_mdns`, then keeps the peer table in step with what it resolves and sees leave. The
// services found are resolved anew every `mdns_resolve_interval`: a peer still announced gets a
// fresh last_seen, one gone quiet ages out.
// Ends when the responder cannot start, browsing is refused or the events stop; a fault ends
// the thread alone.
void mdns_worker(MdnsWorkerArgs args) noexcept;

}  // namespace velmora
