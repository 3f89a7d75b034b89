// Core module "app": what the application says about itself.
#include "framework/modules/app_module.hpp"

#include <atomic>

#include "framework/modules/command_args.hpp"

namespace fw::modules {

// Compares the command with each known name in turn; one that matches none goes to the base class
// with its responder still unanswered.
void AppModule::handle(const AppHandle& app, std::string_view command, CommandCall call,
                       const acl::Scope& scope) {
    const Context& context = app.context();
    // Holds `call` by reference, so it must not run after the last branch has moved the call away.
    const auto answer = [&](const nlohmann::json& value) {
        call.responder.resolve(json_text(value));
    };
    if (command == "name") {
        answer(context.package_info.name);
    } else if (command == "version") {
        answer(context.package_info.version.to_string());
    } else if (command == "identifier") {
        answer(context.config.identifier);
    } else if (command == "framework_version") {
        answer(framework_version);
    } else if (command == "bundle_type") {
        answer(nullptr);  // not started from an installer package
    } else if (command == "supports_multiple_windows") {
        answer(true);
    } else if (command == "register_listener") {
        // Shared by all calls in the process: the first id is 1, and concurrent calls get
        // different ones.
        static std::atomic<std::uint64_t> next_listener{0};
        answer(++next_listener);
    } else if (command == "remove_listener") {
        // Nothing was stored when the listener was registered, so there is nothing to look up.
        answer(nullptr);
    } else {
        Extension::handle(app, command, std::move(call), scope);
    }
}

}  // namespace fw::modules
