// The mDNS responder embedded in the process, with a thread of its own. The implementation
// behind it is chosen at build time (mdns_daemon_avahi.cpp on Linux).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/mdns_types.hpp"

namespace velmora {

// A handle: copies command the same responder, which ends with the last of them.
class MdnsDaemon {
public:
    // The running responder, never using the interfaces of the names given; none when it
    // cannot start. Every `resolve_again_every` it resolves each service found so far anew,
    // so that one still announced is reported resolved again.
    static std::optional<MdnsDaemon> create(const std::vector<std::string>& left_out_interfaces,
                                            std::chrono::milliseconds resolve_again_every);

    // Advertises `service` with the addresses of the interfaces in use, in place of an earlier
    // record of the same full name. Unchanged since the last time, it sends nothing. False
    // when the record is refused.
    bool register_service(const MdnsService& service);

    // Withdraws the record of `full_name` and waits at most `wait` for the goodbyes to leave.
    // False when no such record is registered.
    bool unregister(const std::string& full_name, std::chrono::milliseconds wait);

    // Starts looking for services of `type`; their events then arrive through `next_event`.
    bool browse(const std::string& type);

    // The next browse event, `timed_out` when none came within `timeout`, or `disconnected`
    // once no more will come.
    MdnsEvent next_event(std::chrono::milliseconds timeout);

    struct Impl;

private:
    explicit MdnsDaemon(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmora
