/*
 * Starts the desktop application: run sets up the builder with its extensions, shared state and
 * hooks, obtains the context from a separate thread, builds the application and enters the event
 * loop. The context comes back through a slot on the stack of create_context, which joins the
 * thread before reading it. A failure to create the context or build the application prints one
 * line and exits with code 101.
 */
#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "context.hpp"
#include "embedded_assets.hpp"
#include "framework/extensions/dialog.hpp"
#include "framework/extensions/fs.hpp"
#include "framework/extensions/opener.hpp"
#include "framework/extensions/websocket.hpp"
#include "framework/runtime.hpp"
#include "p2p/listener.hpp"
#include "p2p/mdns_shutdown.hpp"
#include "p2p/message_memory.hpp"
#include "p2p/state.hpp"

namespace velmora {
namespace {

// Building the context needs more stack than the main thread may have on every platform.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// std::exit runs the static destructors but does not unwind the stack, so locals of the callers
// are not destroyed.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(101);
}

// An exception that left a thread's start function would terminate the process, so both handlers
// store an error in the slot instead. The slot must outlive the thread.
void* context_thread(void* slot) {
    // Linux refuses thread names longer than 15 characters.
    pthread_setname_np(pthread_self(), "gen-context");
    auto& result = *static_cast<std::optional<fw::result<fw::Context>>*>(slot);
    try {
        result.emplace(context_thread_main());
    } catch (const std::exception& e) {
        result.emplace(fw::error{e.what()});
    } catch (...) {
        // Anything else thrown must end the start-up the same way, not abort the process.
        result.emplace(fw::error{"the context thread failed with a value that is no exception"});
    }
    return nullptr;
}

fw::Context create_context() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_size);
    std::optional<fw::result<fw::Context>> slot;
    pthread_t thread;
    const int status = pthread_create(&thread, &attributes, context_thread, &slot);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number and does not set errno, hence strerror(status).
    if (status != 0) {
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
    }
    pthread_join(thread, nullptr);
    // Two failures meet here: an empty slot, and a slot that holds an error. Only the second has a
    // message to read.
    if (!slot || !*slot) {
        fail("failed to create the generated application context: " +
             (slot ? slot->err().message : std::string("the thread ended without a result")));
    }
    return std::move(*slot).value();
}

}  // namespace

fw::result<fw::Context> context_thread_main() {
    return build_context(embedded_assets());
}

fw::result<> on_setup(fw::App& app) {
    // The listener's outcome is not awaited, so set-up reports success even if the listener fails
    // later.
    fw::runtime::spawn(peer_listener(app.handle()));
    return {};
}

void on_run_event(const fw::AppHandle&, const fw::RunEvent& event) {
    if (event.kind == fw::RunEventKind::exit) {
        shutdown_mdns();
    }
}

void run() {
    keep_message_memory();
    fw::Builder builder;
    builder.extension(std::make_unique<fw::extensions::WebSocketClient>())
        .extension(std::make_unique<fw::extensions::Opener>())
        .extension(std::make_unique<fw::extensions::Dialog>())
        .extension(std::make_unique<fw::extensions::FileSystem>())
        .manage(std::make_shared<P2pState>())
        .invoke_handler(dispatch_command)
        .setup(on_setup);
    fw::Context context = create_context();
    auto app = builder.build(std::move(context));
    if (!app) {
        fail("error while building the application: " + app.err().message);
    }
    // This call must not return, because run is declared noreturn.
    app.value().run(on_run_event);
}

}  // namespace velmora
