// The count of open peer connections against their cap.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace velmora {

// One open connection's place in the count; gives it back when released or destroyed.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::shared_ptr<std::atomic<std::size_t>> open)
        : open_(std::move(open)) {}
    ConnectionSlot(ConnectionSlot&&) = default;
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() { release(); }

    void release() {
        if (open_) {
            open_->fetch_sub(1);
            open_.reset();
        }
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
};

// Taken by the accept loop alone; released from any thread.
class ConnectionSlots {
public:
    explicit ConnectionSlots(std::size_t max) : max_(max) {}

    // None when `max` connections are open.
    std::optional<ConnectionSlot> take() {
        if (open_->load() >= max_) {
            return std::nullopt;
        }
        open_->fetch_add(1);
        return ConnectionSlot(open_);
    }

private:
    const std::size_t max_;
    std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace velmora
