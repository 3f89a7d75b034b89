// The event loop: start-up of GTK and WebKit, the ready event, exit, and the main-thread queue.
#include <cstdio>
#include <cstdlib>

#include "framework/backend.hpp"
#include "framework/gtk/backend_state.hpp"
#include "framework/paths.hpp"

namespace fw::gtk {

// The one state shared by the GTK callbacks, which get no pointer to it. It is built on the first
// call and lives until the process exits, so references to it stay valid while the loop runs.
Backend& backend_state() {
    static Backend backend;
    return backend;
}

namespace {

[[noreturn]] void fail_setup(const std::string& message) {
    std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
    std::exit(101);
}

// First callback of the loop. The windows are created before the setup hook, so the hook can
// already find them, and the ready event comes after both. G_SOURCE_REMOVE makes this run once.
gboolean on_ready(gpointer) {
    Backend& backend = backend_state();
    AppHandle handle(backend.core);
    create_configured_windows(backend);
    if (backend.core->setup_hook) {
        App app(backend.core);
        if (auto done = backend.core->setup_hook(app); !done) {
            fail_setup(done.err().message);
        }
    }
    backend.core->run_event(handle, {RunEventKind::ready, {}});
    return G_SOURCE_REMOVE;
}

// Changes ASCII letters only, whatever the locale: "my-app" becomes "MY-APP", with the hyphen
// kept.
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return text;
}

}  // namespace

void create_configured_windows(Backend& backend) {
    if (backend.windows_created) {
        return;
    }
    // Set before the loop, so a nested or later call returns at once instead of creating the
    // windows twice.
    backend.windows_created = true;
    for (const WindowConfig& config : backend.core->context.config.windows) {
        if (!config.create) {
            continue;
        }
        auto window = create_window(backend, config);
        if (!window) {
            fail_setup(window.err().message);
        }
        // The window joins the list only once it is fully built, so look-ups by label or view do
        // not find it while create_window is still running.
        backend.windows.push_back(std::move(window).value());
    }
}

}  // namespace fw::gtk

namespace fw::backend {

// The order matters: GTK first, then the core, scheme and origin, then the web context, and last
// the scheme handler, which needs all of these. Windows are created later, from on_ready.
result<> prepare(const std::shared_ptr<Core>& core) {
    using namespace fw::gtk;
    // Unlike gtk_init, this returns FALSE without a display instead of ending the process, so the
    // caller gets an error to report.
    if (!gtk_init_check(nullptr, nullptr)) {
        return error{"failed to initialise GTK (is a display available?)"};
    }
    Backend& backend = backend_state();
    backend.core = core;
    const std::string name = core->context.package_info.crate_name;
    backend.scheme = name;
    backend.origin = name + "://localhost";

    // Pages keep their storage between runs, under the application's data directory.
    const auto data_dir = app_data_dir(core->context.config.identifier);
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory",
        (data_dir / "webview-cache").c_str(), nullptr));
    backend.web_context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager.get()));
    register_local_origin(backend);

    // For the name "demo" the variable is DEMO_AUTOMATION, and just the exact value "1" turns
    // automation on. The null test comes first because a string_view cannot be made from a null
    // pointer.
    const char* automation = std::getenv((upper(name) + "_AUTOMATION").c_str());
    backend.automation = automation != nullptr && std::string_view(automation) == "1";
    if (backend.automation) {
        enable_automation(backend, name);
    }
    return {};
}

int run(const std::shared_ptr<Core>& core) {
    using namespace fw::gtk;
    // Queued before gtk_main, so it runs once the loop is turning. gtk_main then blocks until
    // on_destroy quits it after the last window, and the exit event follows with no loop running.
    g_idle_add(on_ready, nullptr);
    gtk_main();
    core->run_event(AppHandle(core), {RunEventKind::exit, {}});
    return 0;
}

// Queues the function even when called on the main thread, so it never runs inside the caller. The
// destroy callback deletes the heap copy after the source is removed. G_PRIORITY_DEFAULT is ahead
// of the idle priority of on_ready, so a task posted before the loop starts runs before the
// windows exist.
void post_to_ui(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Moves the whole job to the main thread, where the window list is read and changed. The lambda is
// mutable because it moves the payload and the callback out of its captures.
void emit_to_pages(std::string event, EventPayload payload, Handled handled) {
    post_to_ui([event = std::move(event), payload = std::move(payload),
                handled = std::move(handled)]() mutable {
        const auto& windows = fw::gtk::backend_state().windows;
        if (!handled) {
            for (const auto& window : windows) {
                fw::gtk::emit_on_view(window.view, event, payload);
            }
            return;
        }
        // Without this case no view would ever count down, and the callback would never be called.
        if (windows.empty()) {
            handled(false);
            return;
        }
        // Handled once every view is done with it; taken only if every view took it.
        struct Views {
            std::size_t left;
            bool handed = true;
            Handled handled;
        };
        // The count is complete before the first emit, so a view that answers at once cannot bring
        // it to zero early. With two views answering true and then false, `left` goes 2, 1, 0 and
        // the callback gets false.
        auto views = std::make_shared<Views>(Views{windows.size(), true, std::move(handled)});
        for (std::size_t i = 0; i < windows.size(); ++i) {
            // The last view takes the payload itself: a peer's message may be tens of MiB.
            const bool last = i + 1 == windows.size();
            fw::gtk::emit_on_view(windows[i].view, event, last ? std::move(payload) : payload,
                                  [views](bool handed) {
                                      views->handed = views->handed && handed;
                                      if (--views->left == 0) {
                                          views->handled(views->handed);
                                      }
                                  });
        }
    });
}

}  // namespace fw::backend
