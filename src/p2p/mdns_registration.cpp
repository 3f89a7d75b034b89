#include "p2p/mdns_registration.hpp"

namespace velmora {

Locked<std::optional<MdnsRegistration>>& mdns_registration() {
    // Never destroyed: the exit path may still use it while static objects go.
    static auto* slot = new Locked<std::optional<MdnsRegistration>>();
    return *slot;
}

}  // namespace velmora
