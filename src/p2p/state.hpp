// The peer link's shared state: each field behind a lock of its own, held only to copy or
// change that field.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velmora {

template <class T>
class Locked {
public:
    // Runs `fn` with the field while holding its lock.
    template <class F>
    auto with(F fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    std::mutex mutex_;
    T value_{};
};

struct PeerRecord {
    std::string name;
    std::string kind;
    std::string addr;
    std::uint16_t port = 0;
    std::chrono::steady_clock::time_point last_seen;  // never leaves the process
};

// The sending end of one connection's queue of outgoing texts.
class OutgoingQueue;

struct P2pState {
    Locked<std::string> device_name;
    Locked<std::map<std::string, PeerRecord>> peers;  // by peer key (the mDNS instance name)
    Locked<std::map<std::uint64_t, std::shared_ptr<OutgoingQueue>>> conns;
    Locked<std::uint16_t> port;
};

}  // namespace velmora
