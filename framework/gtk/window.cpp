// A window with its web view, loading the app's page from the local origin.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "framework/gtk/backend_state.hpp"

// Converted to a string_view below, which finds the length by looking for the end, so the array
// must be null-terminated.
extern "C" const char fw_page_bridge_js[];

namespace fw::gtk {
namespace {

bool is_app_uri(const Backend& backend, std::string_view uri) {
    return uri.starts_with(backend.origin + "/");
}

// Only the app's own pages are ever shown: the bridge cannot tell frames apart, so no other
// page, not even in a frame, may load beside it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves responses to WebKit's default handling. It also protects the cast below, which
    // is valid for the two navigation types but not for a response decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char* uri = webkit_uri_request_get_uri(request);
    // A request for a new window has another type, so it is ignored even when it names one of the
    // app's own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
        is_app_uri(backend_state(), uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    // TRUE says the decision has been made here, which keeps WebKit's default handler from
    // deciding again.
    return TRUE;
}

// Destroys the window directly, so on_destroy runs but on_delete does not, and no close-requested
// event is sent.
void on_view_close(WebKitWebView*, gpointer window) {
    gtk_widget_destroy(GTK_WIDGET(window));
}

// Announces the close without being able to stop it: FALSE lets GTK go on to destroy the window,
// which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer label) {
    Backend& backend = backend_state();
    backend.core->run_event(AppHandle(backend.core),
                            {RunEventKind::window_close_requested, static_cast<char*>(label)});
    return FALSE;
}

void on_destroy(GtkWidget* widget, gpointer label) {
    Backend& backend = backend_state();
    // Removed before the event is sent, so listeners no longer find the window in the list. The
    // widget is compared, not the label, because it identifies exactly this window.
    std::erase_if(backend.windows, [&](const Window& w) { return w.widget == widget; });
    AppHandle handle(backend.core);
    backend.core->run_event(handle, {RunEventKind::window_destroyed, static_cast<char*>(label)});
    // After the last window, the exit request is announced while the loop still runs;
    // gtk_main_quit then lets run() return from gtk_main and send the exit event.
    if (backend.windows.empty()) {
        backend.core->run_event(handle, {RunEventKind::exit_requested, {}});
        gtk_main_quit();
    }
}

// Runs before the view handles the press; the page's answer to it (a drag region's move)
// arrives later, when GTK no longer knows which event it came from.
gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer) {
    // GTK reports a double click as further events of other types beside the plain presses. Those
    // are skipped, so the stored press is a real single press.
    if (event->type != GDK_BUTTON_PRESS) {
        return GDK_EVENT_PROPAGATE;
    }
    for (Window& window : backend_state().windows) {
        if (GTK_WIDGET(window.view) == view) {
            // Kept in root coordinates with the event's time, the form that start_dragging later
            // hands to gtk_window_begin_move_drag.
            window.last_press = {event->button, static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time};
        }
    }
    return GDK_EVENT_PROPAGATE;
}

// The source is copied into a std::string because WebKit needs a null-terminated text and a
// string_view does not promise one. The manager keeps its own reference to the script, so the
// local one is dropped.
void add_script(WebKitUserContentManager* manager, std::string_view source) {
    WebKitUserScript* script =
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void apply_size(GtkWindow* window, const WindowConfig& config) {
    gtk_window_set_default_size(window, static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
    GdkGeometry hints{};
    int mask = 0;
    // One bound is enough to set the hint, and the other gets a value that does not limit: a
    // minimum width of 400 alone gives 400 by 0, and a maximum width of 800 alone gives 800 by
    // 32767.
    if (config.min_width || config.min_height) {
        hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
        hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        hints.max_width = static_cast<int>(std::lround(config.max_width.value_or(G_MAXINT16)));
        hints.max_height = static_cast<int>(std::lround(config.max_height.value_or(G_MAXINT16)));
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
}

void apply_icon(GtkWindow* window, const RgbaImage& icon) {
    // The pixel data must hold four bytes per pixel, so a 32 by 32 icon needs 4096. The width test
    // is separate because an empty image would pass the size test with 0 equal to 0. The product
    // starts from size_t so that it is computed in that type.
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) {
        return;
    }
    // The pixbuf points into icon.rgba without copying and has no function to free it, so the
    // image must outlive the pixbuf. The one caller passes the icon held in the core's context.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

// Scripts, signals and the bridge are set up before the page is loaded, so they apply from the
// first document on. The result is not yet in backend.windows; the caller adds it.
result<Window> create_window(Backend& backend, const WindowConfig& config) {
    const Context& context = backend.core->context;
    auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    add_script(manager.get(), fw_page_bridge_js);
    for (std::string_view script : backend.core->page_scripts()) {
        add_script(manager.get(), script);
    }

    // These properties can be set only at construction, so the manager must exist first. The new
    // view has a floating reference, which gtk_container_add takes over below; from then on the
    // window owns the view.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context.get(), "user-content-manager",
        manager.get(), "is-controlled-by-automation", backend.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    attach_bridge(backend, manager.get(), view);
    // Connected before load_uri, so the first navigation is checked as well. It passes because its
    // address starts with the origin and a slash.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    apply_size(window, config);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focus);
    if (config.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    apply_icon(window, context.default_window_icon);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

    // The label outlives the window: it is freed with the widget's last signal connection.
    gchar* label = g_strdup(config.label.c_str());
    // Both handlers share this one string, but only the "destroy" connection frees it; a free
    // function here too would release it twice.
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), label);
    g_signal_connect_data(
        widget, "destroy", G_CALLBACK(on_destroy), label,
        [](gpointer data, GClosure*) { g_free(data); }, G_CONNECT_DEFAULT);
    if (backend.automation) {
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), widget);
    }
    if (config.maximized) {
        gtk_window_maximize(window);
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(window);
    }
    webkit_web_view_load_uri(view, (backend.origin + "/" + config.url).c_str());
    if (config.visible) {
        gtk_widget_show_all(widget);
    }
    // The widget and view pointers are borrowed: GTK owns the toplevel until it is destroyed, when
    // on_destroy drops this entry. The press starts empty and is filled by on_button_press.
    return Window{config.label, widget, view, {}};
}

}  // namespace fw::gtk
