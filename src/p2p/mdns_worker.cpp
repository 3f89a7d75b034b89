/*
 * Runs the mDNS side of the peer link: one loop advertises this device and turns responder events
 * into changes of the shared peer table. Resolved services are stored and removed ones erased,
 * both under the key from peer_key. The registration is recorded on the way, so that shutdown_mdns
 * can withdraw it from elsewhere.
 */
#include "p2p/mdns_worker.hpp"

#include <chrono>
#include <vector>

#include "p2p/mdns_daemon.hpp"
#include "p2p/mdns_peers.hpp"
#include "p2p/mdns_registration.hpp"
#include "p2p/mdns_timing.hpp"
#include "p2p/registered_state.hpp"

namespace velmora {
namespace {

// Virtual tunnel, container-bridge and virtual-machine-bridge interfaces.
const std::vector<std::string> left_out_interfaces = {"utun0",   "utun1", "utun2", "utun3",
                                                      "docker0", "tun0",  "tun1",  "virbr0"};

// After this long without any event the record is registered again.
constexpr auto quiet_period = std::chrono::seconds(10);

MdnsService advertised_service(const MdnsWorkerArgs& args) {
    return {std::string(mdns_service_type),
            args.instance_name,
            args.instance_name + ".local.",
            args.port,
            {{"label", args.device_name}, {"kind", args.kind}}};
}

// Inserts or replaces the peer's entry with the current time as its last sighting, so repeated
// resolves refresh it.
void store(const fw::AppHandle& app, const ResolvedService& service, const std::string& own) {
    std::string key = peer_key(service.full_name);
    // Browsing the type we advertise can also find our own service; its key equals the instance
    // name, and it must not be listed as a peer.
    if (key == own) {
        return;
    }
    std::optional<PeerRecord> record = peer_record(service, key, std::chrono::steady_clock::now());
    // Without a usable address, an entry stored earlier stays as it was.
    if (!record) {
        return;
    }
    registered_state(app).peers.with(
        [&](auto& peers) { peers.insert_or_assign(std::move(key), *std::move(record)); });
}

void remove(const fw::AppHandle& app, const ResolvedService& service) {
    // A removal event carries only the full name, so the key must be derived exactly as in store.
    const std::string key = peer_key(service.full_name);
    registered_state(app).peers.with([&](auto& peers) { peers.erase(key); });
}

void run(const MdnsWorkerArgs& args) {
    std::optional<MdnsDaemon> daemon =
        MdnsDaemon::create(left_out_interfaces, mdns_resolve_interval());
    if (!daemon) {
        return;
    }
    const MdnsService service = advertised_service(args);
    daemon->register_service(service);
    // Recorded before browsing starts, so the registration can still be withdrawn if browsing is
    // refused and this function returns.
    mdns_registration().with([&](std::optional<MdnsRegistration>& slot) {
        slot = MdnsRegistration{*daemon, service.full_name()};
    });
    if (!daemon->browse(std::string(mdns_service_type))) {
        return;
    }
    while (true) {
        // The wait restarts with each event, so the record is registered again only after ten
        // seconds with no event of any kind.
        const MdnsEvent event = daemon->next_event(quiet_period);
        switch (event.kind) {
            case MdnsEvent::Kind::timed_out:
                daemon->register_service(service);
                break;
            case MdnsEvent::Kind::disconnected:
                return;
            case MdnsEvent::Kind::resolved:
                store(args.app, event.service, args.instance_name);
                break;
            case MdnsEvent::Kind::removed:
                remove(args.app, event.service);
                break;
            case MdnsEvent::Kind::other:
                break;
        }
    }
}

}  // namespace

void mdns_worker(MdnsWorkerArgs args) noexcept {
    try {
        run(args);
    } catch (...) {
        // A fault ends this thread only; the rest of the program goes on.
    }
}

}  // namespace velmora
