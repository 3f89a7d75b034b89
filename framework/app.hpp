// The application builder, the running application and its handle.
//
// Thread rules: the builder and App::run belong to the main thread. An AppHandle may be copied
// to and used from any thread: state look-up, emit and the data directory are thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/acl.hpp"
#include "framework/context.hpp"
#include "framework/event_payload.hpp"
#include "framework/ipc.hpp"
#include "framework/result.hpp"

namespace fw {

enum class RunEventKind { ready, window_close_requested, window_destroyed, exit_requested, exit };

struct RunEvent {
    RunEventKind kind;
    std::string window_label;  // for window events
};

class AppHandle;

// A module of commands, with page scripts and a say in run events: the framework's core
// modules and the extensions an application registers.
class Extension {
public:
    virtual ~Extension() = default;
    // The module name in "plugin:{name}|{command}".
    virtual std::string_view name() const = 0;
    // Scripts injected into every page at document start, in order.
    virtual std::vector<std::string_view> page_scripts() const { return {}; }
    virtual void on_event(const AppHandle& app, const RunEvent& event);
    // Runs a permitted command on the main thread. It answers through the call's responder, at
    // once or later from any thread. `scope` joins what the selected permission entries and
    // the module's global scope allow.
    virtual void handle(const AppHandle& app, std::string_view command, CommandCall call,
                        const acl::Scope& scope);
};

struct Core;

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    // The managed value of type T, or null when none was registered.
    template <class T>
    T* state() const {
        return static_cast<T*>(find_state(typeid(T)));
    }

    // Sends a named event with a payload to every page. Thread-safe.
    void emit(std::string_view event, EventPayload payload) const;
    // The same, then runs `handled` on the main thread once every page is done with the event
    // (false when a page could not take it): the sender learns how much still waits for the
    // pages. Such an event waits in a page until the page listens for it.
    void emit(std::string_view event, EventPayload payload,
              std::function<void(bool handed)> handled) const;

    const Context& context() const;

    // $XDG_DATA_HOME (or ~/.local/share) joined with the identifier.
    std::filesystem::path app_data_dir() const;

private:
    void* find_state(std::type_index type) const;
    std::shared_ptr<Core> core_;
};

class App;
using CommandHandler = std::function<bool(const AppHandle& app, CommandCall& call)>;
using SetupHook = std::function<result<>(App& app)>;
using RunEventHook = std::function<void(const AppHandle& app, const RunEvent& event)>;

class App {
public:
    explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop on the calling (main) thread and ends the process when it exits.
    [[noreturn]] void run(RunEventHook hook);

private:
    std::shared_ptr<Core> core_;
};

class Builder {
public:
    Builder();
    Builder& extension(std::unique_ptr<Extension> extension);
    // Registers the one value of type T. A second value of one type is a programming error
    // that stops start-up.
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        add_state(typeid(T), std::static_pointer_cast<void>(std::move(value)));
        return *this;
    }
    // Receives every call of an application command; answers whether it took the call.
    Builder& invoke_handler(CommandHandler handler);
    // Called once on the main thread when the loop is ready and the windows exist.
    Builder& setup(SetupHook hook);
    result<App> build(Context context);

private:
    void add_state(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<Core> core_;
};

}  // namespace fw
