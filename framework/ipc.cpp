/*
 * Passes a call's single answer to its sink. Destruction and move assignment go through `answer`
 * as well, so a call still open at that point is rejected.
 */
#include "framework/ipc.hpp"

namespace fw {

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        answer(false, nlohmann::json("the command was dropped without an answer").dump());
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    answer(false, nlohmann::json("the command was dropped without an answer").dump());
}

void Responder::reject_text(std::string_view message) {
    reject(nlohmann::json(std::string(message))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::answer(bool ok, std::string json) {
    if (sink_) {
        auto sink = std::move(sink_);
        // A moved-from std::function has an unspecified state, so this explicit null is what makes
        // later answers do nothing.
        sink_ = nullptr;
        sink(ok, std::move(json));
    }
}

}  // namespace fw
