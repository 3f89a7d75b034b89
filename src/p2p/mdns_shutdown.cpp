/*
 * Withdraws the recorded registration through the daemon handle kept beside its name.
 */
#include "p2p/mdns_shutdown.hpp"

#include <chrono>

#include "p2p/mdns_registration.hpp"

namespace velmora {

void shutdown_mdns() {
    mdns_registration().with([](std::optional<MdnsRegistration>& slot) {
        if (!slot) {
            return;
        }
        MdnsRegistration registration = *std::move(slot);
        // Emptied before the withdrawal, so a later call finds nothing to do.
        slot.reset();
        registration.daemon.unregister(registration.full_name, std::chrono::milliseconds(500));
    });
}

}  // namespace velmora
