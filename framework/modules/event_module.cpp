#include "framework/modules/event_module.hpp"

#include <atomic>

#include "framework/modules/command_args.hpp"

namespace fw::modules {

void EventModule::handle(const AppHandle& app, std::string_view command, CommandCall call,
                         const acl::Scope& scope) {
    auto event = string_arg(call, "event");
    if (command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to") {
        if (!event || event->empty()) {
            return reject_argument(call, "event", "a non-empty event name");
        }
    }
    // Listening is kept by each page's bridge; the call only asks for permission and an id.
    if (command == "listen") {
        static std::atomic<std::uint64_t> next_id{0};
        call.responder.resolve(json_text(++next_id));
    } else if (command == "unlisten") {
        call.responder.resolve("null");
    } else if (command == "emit" || command == "emit_to") {
        const auto* args = std::get_if<nlohmann::json>(&call.args);
        const nlohmann::json payload = args != nullptr && args->is_object()
                                           ? args->value("payload", nlohmann::json())
                                           : nullptr;
        // There is one window, so every target that exists is that window's page.
        app.emit(*event, json_text(payload));
        call.responder.resolve("null");
    } else {
        Extension::handle(app, command, std::move(call), scope);
    }
}

}  // namespace fw::modules
