// The responder on avahi-core, embedded in the process: no system daemon is needed, and one
// that runs is left alone. Every callback runs on the library's poll thread with its lock held;
// other threads take that lock for each call into the library.
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "p2p/mdns_daemon.hpp"

namespace velmora {
namespace {

namespace ip = boost::asio::ip;

// Where a remote service was seen: the interface and the protocol of the packets.
using Path = std::pair<AvahiIfIndex, AvahiProtocol>;

// One address together with the interface that carries it. The ordering, interface first and then
// address, exists so that lists can be sorted and compared element by element.
struct LocalAddress {
    AvahiIfIndex interface;
    ip::address address;
    bool operator==(const LocalAddress&) const = default;
    bool operator<(const LocalAddress& other) const {
        return std::tie(interface, address) < std::tie(other.interface, other.address);
    }
};

// What a registration advertised, to tell an unchanged one.
struct Advert {
    MdnsService service;
    std::vector<LocalAddress> addresses;
    // Covers the addresses too: a changed network makes an otherwise identical service count as
    // changed, and it is registered anew.
    bool operator==(const Advert&) const = default;
};

// Holds the library's poll lock for a scope. It is for threads other than the poll thread, whose
// callbacks already run with the lock held. Not copyable, since a copy would unlock a second time.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

// "_name._tcp.local." as the library takes it: type "_name._tcp", domain "local".
std::pair<std::string, std::string> split_type(const std::string& full_type) {
    // Looks for the second dot: in "_name._tcp.local." the dots are at 5 and 10, so the type is
    // the first 10 characters and the rest, "local.", loses its final dot. The input must contain
    // both dots.
    const std::size_t end = full_type.find('.', full_type.find('.') + 1);
    std::string domain = full_type.substr(end + 1);
    if (domain.ends_with('.')) {
        domain.pop_back();
    }
    return {full_type.substr(0, end), domain};
}

// The addresses of the interfaces that are up, apart from those left out and loopback, whose
// addresses a peer could not reach. Each is advertised on its own interface only.
std::vector<LocalAddress> local_addresses(const std::vector<std::string>& left_out) {
    std::vector<LocalAddress> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // A failed query looks like a host without addresses; the service is then registered with
        // no address records.
        return found;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // The list has one entry for each address, so an interface can come up several times, and
        // an entry may have no address at all. The null check must stay ahead of the reads of
        // `sa_family` below.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 ||
            (entry->ifa_flags & IFF_LOOPBACK) != 0 ||
            std::find(left_out.begin(), left_out.end(), entry->ifa_name) != left_out.end()) {
            continue;
        }
        const auto index = static_cast<AvahiIfIndex>(if_nametoindex(entry->ifa_name));
        if (entry->ifa_addr->sa_family == AF_INET) {
            ip::address_v4::bytes_type bytes;
            // The bytes are in network order on both sides, so they are copied as they stand.
            std::memcpy(bytes.data(),
                        &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
            found.push_back({index, ip::address_v4(bytes)});
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(),
                        &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, 16);
            found.push_back({index, ip::address_v6(bytes)});
        }
    }
    freeifaddrs(list);
    // The system promises no order; without sorting, the same addresses in another order would
    // look like a changed advert.
    std::sort(found.begin(), found.end());
    return found;
}

// Sets the protocol tag along with the bytes, because the tag tells the library which member of
// the union to read.
AvahiAddress to_avahi(const ip::address& address) {
    AvahiAddress converted{};
    if (address.is_v4()) {
        converted.proto = AVAHI_PROTO_INET;
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(&converted.data.ipv4.address, bytes.data(), bytes.size());
    } else {
        converted.proto = AVAHI_PROTO_INET6;
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(converted.data.ipv6.address, bytes.data(), bytes.size());
    }
    return converted;
}

// The reverse of `to_avahi`. Any protocol other than IPv4 is read as IPv6.
ip::address from_avahi(const AvahiAddress& address) {
    if (address.proto == AVAHI_PROTO_INET) {
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &address.data.ipv4.address, bytes.size());
        return ip::address_v4(bytes);
    }
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), address.data.ipv6.address, bytes.size());
    return ip::address_v6(bytes);
}

// Splits each entry at its first '=' only: "a=b=c" gives key "a" and value "b=c". An entry without
// '=' gets no value, which differs from "a=" with an empty one. The length comes from the library,
// so a value may contain zero bytes.
std::vector<TxtProperty> txt_properties(AvahiStringList* list) {
    std::vector<TxtProperty> properties;
    for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
        const std::string_view text(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                    avahi_string_list_get_size(item));
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            properties.push_back({std::string(text), std::nullopt});
        } else {
            properties.push_back(
                {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))});
        }
    }
    // The library keeps a received record's properties last first.
    std::reverse(properties.begin(), properties.end());
    return properties;
}

void ignore_log(AvahiLogLevel, const char*) {}

// Group states are not used; `register_service` judges by the return values of its calls.
void ignore_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState, void*) {}

}  // namespace

// A remote service as the browser named it.
struct ServiceName {
    std::string name;
    std::string type;
    std::string domain;
    // For example "pc", "_name._tcp" and "local" give "pc._name._tcp.local.", the form used as key
    // in `remotes` and in the events.
    std::string full() const { return name + "." + type + "." + domain + "."; }
};

// The state behind all copies of a handle, shared by the poll thread and the callers. Two locks
// divide it: the poll lock guards the library objects and the maps, `mutex` guards the event queue
// and the flags. Where both are needed the poll lock comes first, as in the callbacks, which
// already hold it; taking them the other way round could deadlock. Waiting is done with `mutex`
// alone, so the poll thread can go on and bring what is waited for.
struct MdnsDaemon::Impl {
    // Owns one library resolver for one service on one path. The library keeps this object's
    // address as callback data, so it lives on the heap and cannot be copied.
    struct Resolver {
        Resolver(Impl* owner, ServiceName service, Path seen_on)
            : daemon(owner), name(std::move(service)), full_name(name.full()), path(seen_on) {}
        Resolver(const Resolver&) = delete;
        Resolver& operator=(const Resolver&) = delete;
        ~Resolver() {
            if (handle != nullptr) {
                avahi_s_service_resolver_free(handle);
            }
        }

        // Not owned: the resolvers live in the `remotes` of this same object.
        Impl* daemon;
        // Must stay declared before `full_name`, which is initialized from it.
        ServiceName name;
        std::string full_name;
        Path path;
        AvahiSServiceResolver* handle = nullptr;
        // The resolver this one took the place of, kept until this one answers: the queries
        // that the two share then go on at their slowed pace instead of starting over.
        std::unique_ptr<Resolver> replaced;
    };

    // A remote service, merged over the paths it was seen on.
    struct Remote {
        // One for each path on which the service is currently announced; the service counts as
        // gone when the last is erased.
        std::map<Path, std::unique_ptr<Resolver>> resolvers;
        // At most one for each path: a later answer on the same path overwrites the earlier
        // address.
        std::vector<std::pair<Path, ip::address>> addresses;  // in the order they came
        std::uint16_t port = 0;
        std::vector<TxtProperty> txt;
    };

    // Leaves the library pointers null; `create` fills them in step by step, and the destructor
    // copes with a setup that stopped halfway.
    Impl(std::vector<std::string> names, std::chrono::milliseconds every)
        : left_out(std::move(names)), resolve_again_every(every) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool add_entries(AvahiSEntryGroup* group, const Advert& advert);
    std::unique_ptr<Resolver> prepare_resolver(const ServiceName& service, Path path);
    void resolve_again();
    void on_browse(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                   const char* name, const char* type, const char* domain);
    void on_resolved(const Resolver& resolver, const AvahiAddress& address, std::uint16_t port,
                     AvahiStringList* txt);
    void push(MdnsEvent event);

    // Constant after construction, so it is read without a lock.
    const std::vector<std::string> left_out;
    const std::chrono::milliseconds resolve_again_every;
    AvahiThreadedPoll* poll = nullptr;
    AvahiServer* server = nullptr;

    // Under the poll lock.
    std::map<std::string, std::pair<AvahiSEntryGroup*, Advert>> registrations;  // by full name
    AvahiSServiceBrowser* browser = nullptr;
    std::map<std::string, Remote> remotes;  // by full name
    AvahiTimeout* marker = nullptr;         // fires once the goodbyes of a withdrawal left
    AvahiTimeout* resolve_timer = nullptr;

    // Under `mutex`.
    std::mutex mutex;
    // Shared by `next_event` and `unregister`, which wait for different things; hence each wait
    // has a condition of its own and each signal wakes all waiters.
    std::condition_variable changed;
    std::deque<MdnsEvent> events;
    // Set when the browser fails and not cleared again.
    bool disconnected = false;
    bool marker_fired = false;
};

namespace {

void on_browse_event(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                     AvahiBrowserEvent event, const char* name, const char* type,
                     const char* domain, AvahiLookupResultFlags, void* daemon) {
    static_cast<MdnsDaemon::Impl*>(daemon)->on_browse(interface, protocol, event, name, type,
                                                      domain);
}

void on_resolver_event(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol,
                       AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                       const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags, void* resolver) {
    auto& self = *static_cast<MdnsDaemon::Impl::Resolver*>(resolver);
    // Done for a failure as well as for an answer: either way this resolver no longer needs its
    // predecessor. It frees the predecessor's handle, not the one whose callback is running.
    self.replaced.reset();
    // A failed resolve reports nothing and leaves the address and port found earlier in place.
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
        self.daemon->on_resolved(self, *address, port, txt);
    }
}

// Each refreshed record of a remote service only renews its lifetime in the cache, and the
// library reports nothing for that: resolving anew is what tells that it is still announced.
void on_resolve_timer(AvahiTimeout* timer, void* daemon) {
    auto& self = *static_cast<MdnsDaemon::Impl*>(daemon);
    self.resolve_again();
    // A timeout fires once, so it is set again for one interval from now; without this the
    // services would be resolved anew a single time.
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(self.resolve_again_every.count()), 0);
    avahi_threaded_poll_get(self.poll)->timeout_update(timer, &when);
}

void on_marker(AvahiTimeout*, void* daemon) {
    auto& self = *static_cast<MdnsDaemon::Impl*>(daemon);
    {
        // The poll lock does not cover the waiting thread, so the flag is set under `mutex`;
        // otherwise the wake-up could fall between its check and its sleep.
        std::lock_guard lock(self.mutex);
        self.marker_fired = true;
    }
    self.changed.notify_all();
}

}  // namespace

MdnsDaemon::Impl::~Impl() {
    // The poll could not be created, so nothing else exists either.
    if (poll == nullptr) {
        return;
    }
    // The thread is stopped first: from here no callback can run, and the objects below are freed
    // without the poll lock.
    avahi_threaded_poll_stop(poll);
    // Resolvers, browser and entry groups belong to the server and must be freed while it still
    // exists.
    remotes.clear();
    if (browser != nullptr) {
        avahi_s_service_browser_free(browser);
    }
    for (auto& [name, registration] : registrations) {
        avahi_s_entry_group_free(registration.first);
    }
    if (marker != nullptr) {
        avahi_threaded_poll_get(poll)->timeout_free(marker);
    }
    if (resolve_timer != nullptr) {
        avahi_threaded_poll_get(poll)->timeout_free(resolve_timer);
    }
    if (server != nullptr) {
        // After all that was made from it, but before the poll, through which it holds its own
        // watches and timeouts.
        avahi_server_free(server);
    }
    avahi_threaded_poll_free(poll);
}

bool MdnsDaemon::Impl::add_entries(AvahiSEntryGroup* group, const Advert& advert) {
    const MdnsService& service = advert.service;
    const auto [type, domain] = split_type(service.type);
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : service.txt) {
        // Prepended here, written out last first: the record keeps this order.
        txt = avahi_string_list_add_pair_arbitrary(
            txt, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    }
    // Given for all interfaces and protocols; only the address records below are tied to single
    // interfaces.
    const int added = avahi_server_add_service_strlst(
        server, group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
        service.instance_name.c_str(), type.c_str(), domain.c_str(), service.host_name.c_str(),
        service.port, txt);
    // The library copies the list. Freeing it ahead of the check covers both outcomes.
    avahi_string_list_free(txt);
    if (added < 0) {
        return false;
    }
    for (const LocalAddress& local : advert.addresses) {
        AvahiAddress address = to_avahi(local.address);
        // No reverse record: two responders on one host would fight over it.
        if (avahi_server_add_address(server, group, local.interface, AVAHI_PROTO_UNSPEC,
                                     AVAHI_PUBLISH_NO_REVERSE, service.host_name.c_str(),
                                     &address) < 0) {
            // Entries added so far stay in the group; the caller frees the whole group on false.
            return false;
        }
    }
    return true;
}

void MdnsDaemon::Impl::on_browse(AvahiIfIndex interface, AvahiProtocol protocol,
                                 AvahiBrowserEvent event, const char* name, const char* type,
                                 const char* domain) {
    // Ends the stream of events. Events already queued are still delivered first, since
    // `next_event` looks at the queue before this flag.
    if (event == AVAHI_BROWSER_FAILURE) {
        {
            std::lock_guard lock(mutex);
            disconnected = true;
        }
        changed.notify_all();
        return;
    }
    // Such events, for example the end of the cached results, can come without a service name, so
    // they are handled before the strings are built from the pointers.
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) {
        push({MdnsEvent::Kind::other, {}});
        return;
    }
    const ServiceName service{name, type, domain};
    const std::string full_name = service.full();
    const Path path{interface, protocol};
    if (event == AVAHI_BROWSER_NEW) {
        Remote& remote = remotes[full_name];
        // A service announced again on a path that already has a resolver does not get a second
        // one.
        if (!remote.resolvers.contains(path)) {
            if (auto resolver = prepare_resolver(service, path)) {
                // Kept aside because `resolver` is empty after the move into the map.
                AvahiSServiceResolver* handle = resolver->handle;
                remote.resolvers.emplace(path, std::move(resolver));
                avahi_s_service_resolver_start(handle);
            }
        }
        push({MdnsEvent::Kind::other, {}});
        return;
    }
    const auto remote = remotes.find(full_name);
    if (remote == remotes.end()) {
        // Not known, so no removal is reported.
        return;
    }
    // A service seen over IPv4 and IPv6 on one interface has two paths. Losing the first only
    // drops its resolver and address, without an event; losing the second reports the service as
    // removed.
    remote->second.resolvers.erase(path);
    std::erase_if(remote->second.addresses, [&](const auto& seen) { return seen.first == path; });
    if (remote->second.resolvers.empty()) {
        remotes.erase(remote);
        push({MdnsEvent::Kind::removed, {full_name, 0, {}, {}}});
    }
}

// Started only once it is in its place: a cached answer may call back at once.
std::unique_ptr<MdnsDaemon::Impl::Resolver> MdnsDaemon::Impl::prepare_resolver(
    const ServiceName& service, Path path) {
    auto resolver = std::make_unique<Resolver>(this, service, path);
    resolver->handle =
        avahi_s_service_resolver_prepare(server, path.first, path.second, service.name.c_str(),
                                         service.type.c_str(), service.domain.c_str(), path.second,
                                         AvahiLookupFlags(0), on_resolver_event, resolver.get());
    if (resolver->handle == nullptr) {
        // The destructor skips the null handle.
        return nullptr;
    }
    return resolver;
}

void MdnsDaemon::Impl::resolve_again() {
    // Only the resolvers in the map are exchanged, no entry is added or erased. An answer that
    // comes at once finds its service already in `remotes`, so the loop's iterators stay valid.
    for (auto& [full_name, remote] : remotes) {
        for (auto& [path, resolver] : remote.resolvers) {
            std::unique_ptr<Resolver> fresh = prepare_resolver(resolver->name, path);
            // When none can be made, the present resolver simply stays.
            if (!fresh) {
                continue;
            }
            // Of a resolver that has not answered yet, the one it replaced is kept instead.
            fresh->replaced =
                resolver->replaced ? std::move(resolver->replaced) : std::move(resolver);
            // Say A has answered and B replaces it: B keeps A. If B is still silent at the next
            // round, C takes A over from B, and this assignment destroys B. So at most one
            // predecessor is kept, however many rounds go unanswered.
            resolver = std::move(fresh);
            avahi_s_service_resolver_start(resolver->handle);
        }
    }
}

void MdnsDaemon::Impl::on_resolved(const Resolver& resolver, const AvahiAddress& address,
                                   std::uint16_t port, AvahiStringList* txt) {
    // Port and properties are those of the latest answer, whichever path it came on; the addresses
    // are collected over all paths.
    Remote& remote = remotes[resolver.full_name];
    remote.port = port;
    remote.txt = txt_properties(txt);
    const ip::address resolved = from_avahi(address);
    const auto seen = std::find_if(remote.addresses.begin(), remote.addresses.end(),
                                   [&](const auto& entry) { return entry.first == resolver.path; });
    if (seen == remote.addresses.end()) {
        remote.addresses.emplace_back(resolver.path, resolved);
    } else {
        seen->second = resolved;
    }
    ResolvedService service{resolver.full_name, remote.port, {}, remote.txt};
    // The same address can be seen on several paths, for example on two interfaces of this
    // computer, but is reported once. Each event carries the full list known so far, not just the
    // new address.
    for (const auto& [path, each] : remote.addresses) {
        if (std::find(service.addresses.begin(), service.addresses.end(), each) ==
            service.addresses.end()) {
            service.addresses.push_back(each);
        }
    }
    push({MdnsEvent::Kind::resolved, std::move(service)});
}

// Called from the library's callbacks, with the poll lock held. `mutex` is released before the
// signal, so a woken thread need not wait for it again.
void MdnsDaemon::Impl::push(MdnsEvent event) {
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    changed.notify_all();
}

std::optional<MdnsDaemon> MdnsDaemon::create(const std::vector<std::string>& left_out_interfaces,
                                             std::chrono::milliseconds resolve_again_every) {
    // Nothing of the responder is logged.
    avahi_set_log_function(ignore_log);
    // Made first so that each early return below cleans up through the destructor.
    auto daemon = std::make_shared<Impl>(left_out_interfaces, resolve_again_every);
    daemon->poll = avahi_threaded_poll_new();
    if (daemon->poll == nullptr) {
        return std::nullopt;
    }
    AvahiServerConfig config;
    avahi_server_config_init(&config);
    // Only what is registered goes out: the host's own records would name the host, not the
    // instance, and clash with a system responder.
    config.publish_hinfo = 0;
    config.publish_addresses = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    // Leaves multicast DNS only, without lookups at ordinary DNS servers.
    config.enable_wide_area = 0;
    for (const std::string& name : left_out_interfaces) {
        config.deny_interfaces = avahi_string_list_add(config.deny_interfaces, name.c_str());
    }
    int error = 0;
    const AvahiPoll* api = avahi_threaded_poll_get(daemon->poll);
    daemon->server = avahi_server_new(api, &config, nullptr, nullptr, &error);
    // The server has its own copy of the settings, so this also frees the list of denied
    // interfaces.
    avahi_server_config_free(&config);
    if (daemon->server == nullptr) {
        return std::nullopt;
    }
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(daemon->resolve_again_every.count()), 0);
    // The server and this timer are set up before the poll thread starts, which is why no lock is
    // taken here. The raw pointer stays valid because the destructor stops the thread before it
    // frees anything.
    daemon->resolve_timer = api->timeout_new(api, &when, on_resolve_timer, daemon.get());
    if (avahi_threaded_poll_start(daemon->poll) < 0) {
        return std::nullopt;
    }
    return MdnsDaemon(std::move(daemon));
}

bool MdnsDaemon::register_service(const MdnsService& service) {
    Impl& daemon = *impl_;
    // Collected before the lock is taken, so the system calls do not hold up the poll thread.
    Advert advert{service, local_addresses(daemon.left_out)};
    const std::string full_name = service.full_name();
    PollLock lock(daemon.poll);
    if (const auto it = daemon.registrations.find(full_name); it != daemon.registrations.end()) {
        // Registering it again would send goodbyes, and peers would see the service flap.
        if (it->second.second == advert) {
            return true;
        }
        // The old record goes before the new one is added; if the new one is then refused, nothing
        // is registered under this name.
        avahi_s_entry_group_free(it->second.first);
        daemon.registrations.erase(it);
    }
    AvahiSEntryGroup* group = avahi_s_entry_group_new(daemon.server, ignore_group_state, nullptr);
    if (group == nullptr) {
        return false;
    }
    // Nothing is announced until the commit, so freeing the group on failure also discards the
    // entries added up to then.
    if (!daemon.add_entries(group, advert) || avahi_s_entry_group_commit(group) < 0) {
        avahi_s_entry_group_free(group);
        return false;
    }
    // The advert is kept for comparison with the next call.
    daemon.registrations.emplace(full_name, std::pair{group, std::move(advert)});
    return true;
}

bool MdnsDaemon::unregister(const std::string& full_name, std::chrono::milliseconds wait) {
    Impl& daemon = *impl_;
    {
        PollLock lock(daemon.poll);
        const auto it = daemon.registrations.find(full_name);
        if (it == daemon.registrations.end()) {
            return false;
        }
        // Freeing the group is what withdraws its records.
        avahi_s_entry_group_free(it->second.first);
        daemon.registrations.erase(it);
        {
            std::lock_guard events_lock(daemon.mutex);
            // Cleared so that the marker of an earlier withdrawal cannot end this wait. With the
            // poll lock held, no marker can fire between this and the new timeout.
            daemon.marker_fired = false;
        }
        // The goodbyes are queued to leave at once; a timeout just behind them marks that
        // they have left.
        const AvahiPoll* api = avahi_threaded_poll_get(daemon.poll);
        if (daemon.marker != nullptr) {
            // A timeout that has fired still exists until it is freed, so the previous one is
            // released here.
            api->timeout_free(daemon.marker);
        }
        timeval when{};
        // One millisecond from now, without random delay.
        avahi_elapse_time(&when, 1, 0);
        daemon.marker = api->timeout_new(api, &when, on_marker, &daemon);
    }
    // The poll lock has been released by now; with it held, the poll thread could not send the
    // goodbyes or run the marker.
    std::unique_lock lock(daemon.mutex);
    daemon.changed.wait_for(lock, wait, [&] { return daemon.marker_fired; });
    // Also true when `wait` ran out: the record is withdrawn in either case.
    return true;
}

bool MdnsDaemon::browse(const std::string& type) {
    Impl& daemon = *impl_;
    const auto [service_type, domain] = split_type(type);
    PollLock lock(daemon.poll);
    // Prepared and started in two steps, so `browser` is set before the first event can arrive.
    daemon.browser = avahi_s_service_browser_prepare(
        daemon.server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service_type.c_str(), domain.c_str(),
        AvahiLookupFlags(0), on_browse_event, &daemon);
    if (daemon.browser == nullptr) {
        return false;
    }
    avahi_s_service_browser_start(daemon.browser);
    return true;
}

MdnsEvent MdnsDaemon::next_event(std::chrono::milliseconds timeout) {
    Impl& daemon = *impl_;
    std::unique_lock lock(daemon.mutex);
    // Returns at once when an event is queued or the browser has failed; otherwise sleeps until a
    // signal or the timeout.
    if (!daemon.changed.wait_for(lock, timeout,
                                 [&] { return !daemon.events.empty() || daemon.disconnected; })) {
        return {MdnsEvent::Kind::timed_out, {}};
    }
    // Checked before the end is reported, so events queued ahead of a failure are not lost. Once
    // the queue is empty, each further call reports `disconnected` without waiting.
    if (daemon.events.empty()) {
        return {MdnsEvent::Kind::disconnected, {}};
    }
    MdnsEvent event = std::move(daemon.events.front());
    daemon.events.pop_front();
    return event;
}

}  // namespace velmora
