// The GTK backend's process-wide state; touched on the main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core.hpp"
#include "framework/event_payload.hpp"
#include "framework/gtk/ref_ptr.hpp"

namespace fw::gtk {

// A pointer button press on a web view, as the window manager needs it to move the window:
// which button, where on the screen, and the display server's time of it.
struct PointerPress {
    guint button = 0;  // 0: none yet
    int x_root = 0;
    int y_root = 0;
    guint32 time = GDK_CURRENT_TIME;
};

struct Window {
    std::string label;
    GtkWidget* widget = nullptr;  // owned by GTK until destroyed
    WebKitWebView* view = nullptr;
    PointerPress last_press;  // the last single press on the view
};

struct Backend {
    std::shared_ptr<Core> core;
    GObjectPtr<WebKitWebContext> web_context;
    std::string scheme;       // of the local origin, e.g. "app" in "app://localhost/"
    std::string origin;       // "app://localhost"
    bool automation = false;  // tests drive the window through WebDriver
    std::vector<Window> windows;
    bool windows_created = false;
};

Backend& backend_state();

// Serves the embedded files on the local origin of `context`.
void register_local_origin(Backend& backend);
// The page bridge: command calls from pages and events to them.
void attach_bridge(Backend& backend, WebKitUserContentManager* manager, WebKitWebView* view);
void emit_on_view(WebKitWebView* view, const std::string& event, const EventPayload& payload);
// The same for an event that its sender waits on: `done` runs once the page's handlers are
// done with it, or with false when the page could not take it.
void emit_on_view(WebKitWebView* view, std::string event, EventPayload payload,
                  std::function<void(bool handed)> done);
// Lets WebDriver sessions drive the main window.
void enable_automation(Backend& backend, const std::string& browser_name);
result<Window> create_window(Backend& backend, const WindowConfig& config);
// Creates the configured windows once: at the ready event, or earlier when an automation
// session asks for the view first.
void create_configured_windows(Backend& backend);

}  // namespace fw::gtk
