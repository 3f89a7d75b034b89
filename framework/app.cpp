#include "framework/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/backend.hpp"
#include "framework/core.hpp"
#include "framework/paths.hpp"

namespace fw {

void Extension::on_event(const AppHandle&, const RunEvent&) {}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
    backend::emit_to_pages(std::string(event), std::move(payload_json));
}

const Context& AppHandle::context() const {
    return core_->context;
}

std::filesystem::path AppHandle::app_data_dir() const {
    return fw::app_data_dir(core_->context.config.identifier);
}

void* AppHandle::find_state(std::type_index type) const {
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second.get();
}

void Core::dispatch(const AppHandle& app, CommandCall call) {
    // Module commands need a permission entry, and the permission tables grant none yet.
    if (call.name.starts_with("plugin:") || !call.from_local_origin) {
        call.responder.reject_text("Command " + call.name + " not allowed by ACL");
        return;
    }
    if (!command_handler || !command_handler(app, call)) {
        call.responder.reject_text("Command " + call.name + " not found");
    }
}

void Core::run_event(const AppHandle& app, const RunEvent& event) {
    for (const auto& extension : extensions) {
        extension->on_event(app, event);
    }
    if (run_event_hook) {
        run_event_hook(app, event);
    }
}

std::vector<std::string_view> Core::page_scripts() const {
    std::vector<std::string_view> scripts;
    for (const auto& extension : extensions) {
        for (std::string_view script : extension->page_scripts()) {
            scripts.push_back(script);
        }
    }
    return scripts;
}

void App::run(RunEventHook hook) {
    core_->run_event_hook = std::move(hook);
    std::exit(backend::run(core_));
}

Builder::Builder() : core_(std::make_shared<Core>()) {}

Builder& Builder::extension(std::unique_ptr<Extension> extension) {
    core_->extensions.push_back(std::move(extension));
    return *this;
}

void Builder::add_state(std::type_index type, std::shared_ptr<void> value) {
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
    if (auto prepared = backend::prepare(core_); !prepared) {
        return prepared.err();
    }
    return App(core_);
}

}  // namespace fw
