/*
 * Assembles an application around one shared Core and routes calls and events while it runs.
 * Builder collects extensions, states and hooks in the Core; build adds the context and the
 * framework's modules, then lets the backend prepare; App::run passes the Core to the backend and
 * exits with its result. Command calls are checked against the authority before a module or the
 * application's handler sees them, and run events reach the extensions before the run hook.
 */
#include "framework/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/backend.hpp"
#include "framework/core.hpp"
#include "framework/modules/modules.hpp"
#include "framework/paths.hpp"

namespace fw {

void Extension::on_event(const AppHandle&, const RunEvent&) {}

// The fallback for an extension that does not override it: the call is rejected, so its sender
// still gets an answer.
void Extension::handle(const AppHandle&, std::string_view, CommandCall call, const acl::Scope&) {
    call.responder.reject_text(call.name + " is not available on this platform");
}

void AppHandle::emit(std::string_view event, EventPayload payload) const {
    backend::emit_to_pages(std::string(event), std::move(payload));
}

void AppHandle::emit(std::string_view event, EventPayload payload,
                     std::function<void(bool handed)> handled) const {
    backend::emit_to_pages(std::string(event), std::move(payload), std::move(handled));
}

const Context& AppHandle::context() const {
    return core_->context;
}

std::filesystem::path AppHandle::app_data_dir() const {
    return fw::app_data_dir(core_->context.config.identifier);
}

// The Core keeps ownership of the value. The cast back in state<T>() holds because manage<T>()
// stores the pointer under the same type index.
void* AppHandle::find_state(std::type_index type) const {
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second.get();
}

Extension* Core::find_module(std::string_view name) const {
    // Framework modules are searched first, so an extension that shares a module's name is not
    // reached by commands.
    for (const auto* list : {&modules, &extensions}) {
        for (const auto& module : *list) {
            if (module->name() == name) {
                return module.get();
            }
        }
    }
    return nullptr;
}

void Core::dispatch(const AppHandle& app, CommandCall call) {
    const acl::Caller caller{call.from_local_origin, call.window_label, call.webview_label};
    const auto refuse = [&] {
        call.responder.reject_text("Command " + call.name + " not allowed by ACL");
    };
    constexpr std::string_view module_prefix = "plugin:";
    if (call.name.starts_with(module_prefix)) {
        // "plugin:window|start_dragging" gives module "window" and command "start_dragging".
        // Without a bar the whole rest is the module and the command is empty.
        const std::string_view target = std::string_view(call.name).substr(module_prefix.size());
        const auto bar = target.find('|');
        const std::string_view module = target.substr(0, bar);
        const std::string_view command =
            bar == std::string_view::npos ? std::string_view{} : target.substr(bar + 1);
        // A module command runs only when an entry permits it.
        auto scope = acl::check(context.authority, module, command, caller);
        // The permission test precedes the module look-up, so "not found" is reported only for a
        // command that an entry permits.
        if (!scope) {
            return refuse();
        }
        if (Extension* handler = find_module(module)) {
            return handler->handle(app, command, std::move(call), *scope);
        }
        return call.responder.reject_text("Command " + call.name + " not found");
    }
    // The application's own commands need no entry from its own pages; any other page would
    // need one, and there are none.
    if (!call.from_local_origin || (context.authority.app_commands_checked &&
                                    !acl::check(context.authority, "__app__", call.name, caller))) {
        return refuse();
    }
    // The handler gets the call by reference. It must leave the responder usable when it returns
    // false, since the rejection below still answers through it.
    if (!command_handler || !command_handler(app, call)) {
        call.responder.reject_text("Command " + call.name + " not found");
    }
}

void Core::run_event(const AppHandle& app, const RunEvent& event) {
    // Only registered extensions hear run events, in the order of registration; the framework's
    // modules are not called.
    for (const auto& extension : extensions) {
        extension->on_event(app, event);
    }
    if (run_event_hook) {
        run_event_hook(app, event);
    }
}

// Module scripts come before extension scripts. Only views are copied, so the text behind them
// must outlive the call to page_scripts.
std::vector<std::string_view> Core::page_scripts() const {
    std::vector<std::string_view> scripts;
    for (const auto* list : {&modules, &extensions}) {
        for (const auto& module : *list) {
            for (std::string_view script : module->page_scripts()) {
                scripts.push_back(script);
            }
        }
    }
    return scripts;
}

void App::run(RunEventHook hook) {
    // Stored before the loop starts, so that run_event finds the hook from the first event on.
    core_->run_event_hook = std::move(hook);
    // std::exit does not unwind the stack: objects local to the callers of run are not destroyed.
    std::exit(backend::run(core_));
}

Builder::Builder() : core_(std::make_shared<Core>()) {}

Builder& Builder::extension(std::unique_ptr<Extension> extension) {
    core_->extensions.push_back(std::move(extension));
    return *this;
}

void Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
    // emplace leaves an existing value alone and reports the clash, which ends the process at
    // start-up.
    if (!core_->states.emplace(type, std::move(value)).second) {
        std::fprintf(stderr, "state for type '%s' is already being managed\n", type.name());
        std::exit(101);
    }
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    core_->command_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    core_->setup_hook = std::move(hook);
    return *this;
}

result<App> Builder::build(Context context) {
    if (context.assets == nullptr) {
        return error{"the context holds no embedded web files"};
    }
    core_->context = std::move(context);
    // Portable modules precede those of the platform, so they win a shared name in find_module.
    // The list is complete before prepare receives the Core.
    core_->modules = modules::portable_modules();
    for (auto& module : backend::platform_modules()) {
        core_->modules.push_back(std::move(module));
    }
    if (auto prepared = backend::prepare(core_); !prepared) {
        return prepared.err();
    }
    return App(core_);
}

}  // namespace fw
