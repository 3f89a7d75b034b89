#include "support/fake_backend.hpp"

#include "framework/backend.hpp"

namespace fake_backend {

std::vector<std::pair<std::string, std::string>>& emitted() {
    static std::vector<std::pair<std::string, std::string>> events;
    return events;
}

std::mutex& emitted_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace fake_backend

namespace fw::backend {

void emit_to_pages(std::string event, std::string payload_json) {
    std::lock_guard lock(fake_backend::emitted_mutex());
    fake_backend::emitted().emplace_back(std::move(event), std::move(payload_json));
}

}  // namespace fw::backend
