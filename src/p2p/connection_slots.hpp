// The count of open peer connections against their caps: all of them, and those of each remote
// address.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// The counts, shared by the accept loop and the connections that give their places back.
struct OpenConnections {
    std::mutex mutex;
    std::size_t total = 0;
    std::map<std::string, std::size_t> by_address;
};

// One open connection's place in the counts; gives it back when released or destroyed.
class ConnectionSlot {
public:
    ConnectionSlot(std::shared_ptr<OpenConnections> open, std::string address)
        : open_(std::move(open)), address_(std::move(address)) {}
    ConnectionSlot(ConnectionSlot&&) = default;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() { release(); }

    void release() {
        if (!open_) {
            return;
        }
        {
            std::lock_guard lock(open_->mutex);
            --open_->total;
            if (--open_->by_address[address_] == 0) {
                open_->by_address.erase(address_);
            }
        }
        open_.reset();
    }

private:
    std::shared_ptr<OpenConnections> open_;
    std::string address_;
};

// Taken by the accept loop; released from any thread.
class ConnectionSlots {
public:
    ConnectionSlots(std::size_t max, std::size_t max_per_address)
        : max_(max), max_per_address_(max_per_address) {}

    // None when `max` connections are open, or `max_per_address` from `address`.
    std::optional<ConnectionSlot> take(const std::string& address) {
        {
            std::lock_guard lock(open_->mutex);
            auto found = open_->by_address.find(address);
            const std::size_t from_address = found == open_->by_address.end() ? 0 : found->second;
            if (open_->total >= max_ || from_address >= max_per_address_) {
                return std::nullopt;
            }
            ++open_->total;
            ++open_->by_address[address];
        }
        return ConnectionSlot(open_, address);
    }

private:
    const std::size_t max_;
    const std::size_t max_per_address_;
    std::shared_ptr<OpenConnections> open_ = std::make_shared<OpenConnections>();
};

}  // namespace velmora
