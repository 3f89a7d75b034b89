// What the application shares with its backend; not part of the public interface.
#pragma once

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "framework/app.hpp"

namespace fw {

struct Core {
    Context context;
    std::vector<std::unique_ptr<Extension>> modules;  // the framework's core modules
    std::vector<std::unique_ptr<Extension>> extensions;
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler command_handler;
    SetupHook setup_hook;
    RunEventHook run_event_hook;

    // Routes one call from a page to its answer; on the main thread.
    void dispatch(const AppHandle& app, CommandCall call);
    Extension* find_module(std::string_view name) const;
    // Passes an event to every extension, then to the run-event hook.
    void run_event(const AppHandle& app, const RunEvent& event);
    // Every page script of the core modules, then of the extensions, in registration order.
    std::vector<std::string_view> page_scripts() const;
};

}  // namespace fw
