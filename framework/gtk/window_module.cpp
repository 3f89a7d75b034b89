/*
 * Answers window, monitor and pointer queries and carries out two window actions for the pages.
 * Two tables map command names to functions: one for answers that need no window, one for answers
 * read from a window found by label. A call tries the first table, then the point look-up, then
 * the window table and the actions, and what is left goes to the base class. GTK works in logical
 * pixels, so sizes and positions are multiplied by a scale factor before they are sent.
 */
#include "framework/gtk/window_module.hpp"

#include <map>

#include "framework/gtk/backend_state.hpp"
#include "framework/modules/command_args.hpp"

// Must be null-terminated, because page_scripts() turns it into a string_view without giving a
// length.
extern "C" const char fw_page_drag_js[];

namespace fw::gtk {
namespace {

using json = nlohmann::json;
using modules::json_text;

// Logical to physical pixels: 800 by 600 at scale 2 becomes 1600 by 1200.
json size(int width, int height, int scale) {
    return {{"width", width * scale}, {"height", height * scale}};
}

json position(int x, int y, int scale) {
    return {{"x", x * scale}, {"y", y * scale}};
}

// A null monitor becomes JSON null, so callers can pass on what GDK returns without testing it.
// The name is null as well when the monitor reports no model.
json monitor(GdkMonitor* monitor) {
    if (monitor == nullptr) {
        return nullptr;
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {{"name", model != nullptr ? json(model) : json(nullptr)},
            {"size", size(area.width, area.height, scale)},
            {"position", position(area.x, area.y, scale)},
            {"scaleFactor", scale}};
}

// The pointers are borrowed from the display, so the list is built anew for each query and not
// kept.
std::vector<GdkMonitor*> monitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<GdkMonitor*> all;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        all.push_back(gdk_display_get_monitor(display, i));
    }
    return all;
}

GdkDevice* pointer() {
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

// A window that is not yet realised has no GdkWindow; the empty state then makes every flag test
// in the table answer false.
GdkWindowState state(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
}

int scale(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// The frame with the window manager's decorations; the window itself until it is shown.
GdkRectangle frame(GtkWindow* window) {
    GdkRectangle area{};
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
        // Still in logical pixels, like the fallback below; the callers apply the scale.
        gdk_window_get_frame_extents(surface, &area);
    } else {
        gtk_window_get_position(window, &area.x, &area.y);
        gtk_window_get_size(window, &area.width, &area.height);
    }
    return area;
}

json inner_size(GtkWindow* window) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size(width, height, scale(window));
}

json inner_position(GtkWindow* window) {
    int x = 0, y = 0;
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
        // Where the window's own surface starts on the screen, in contrast to frame(), which
        // starts at the decorations.
        gdk_window_get_origin(surface, &x, &y);
    } else {
        gtk_window_get_position(window, &x, &y);
    }
    return position(x, y, scale(window));
}

json current_monitor(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // Without a GdkWindow there is no place on a monitor to ask about, so the answer is null until
    // the window is realised.
    return surface != nullptr
               ? monitor(gdk_display_get_monitor_at_window(gdk_display_get_default(), surface))
               : json(nullptr);
}

using Query = json (*)(GtkWindow*);

// The answers read from one window.
const std::map<std::string_view, Query>& window_queries() {
    // Built on the first call and then reused. The keys view string literals, which live as long
    // as the program, and lambdas without captures convert to the plain function pointers that the
    // map holds.
    static const std::map<std::string_view, Query> queries = {
        {"inner_size", inner_size},
        {"outer_size",
         [](GtkWindow* w) {
             const GdkRectangle area = frame(w);
             return size(area.width, area.height, scale(w));
         }},
        {"inner_position", inner_position},
        {"outer_position",
         [](GtkWindow* w) {
             const GdkRectangle area = frame(w);
             return position(area.x, area.y, scale(w));
         }},
        {"scale_factor", [](GtkWindow* w) { return json(scale(w)); }},
        {"title",
         [](GtkWindow* w) {
             // A window without a title gives a null pointer here, which must not be turned into a
             // string; the page gets "" instead.
             const char* title = gtk_window_get_title(w);
             return json(title != nullptr ? title : "");
         }},
        {"is_maximized", [](GtkWindow* w) { return json(gtk_window_is_maximized(w) != FALSE); }},
        {"is_minimized",
         [](GtkWindow* w) { return json((state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
        {"is_fullscreen",
         [](GtkWindow* w) { return json((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
        {"is_always_on_top",
         [](GtkWindow* w) { return json((state(w) & GDK_WINDOW_STATE_ABOVE) != 0); }},
        {"is_focused", [](GtkWindow* w) { return json(gtk_window_is_active(w) != FALSE); }},
        {"is_decorated", [](GtkWindow* w) { return json(gtk_window_get_decorated(w) != FALSE); }},
        {"is_resizable", [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); }},
        // GTK has no switch of its own for these: maximising needs resizing, and a normal
        // window can always be minimised.
        {"is_maximizable", [](GtkWindow* w) { return json(gtk_window_get_resizable(w) != FALSE); }},
        {"is_minimizable", [](GtkWindow*) { return json(true); }},
        {"is_closable", [](GtkWindow* w) { return json(gtk_window_get_deletable(w) != FALSE); }},
        {"is_visible",
         [](GtkWindow* w) { return json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE); }},
        {"is_enabled",
         [](GtkWindow* w) { return json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE); }},
        {"current_monitor", current_monitor},
    };
    return queries;
}

json cursor_position() {
    int x = 0, y = 0;
    gdk_device_get_position(pointer(), nullptr, &x, &y);
    GdkMonitor* under = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y);
    // The scale is that of the monitor under the pointer, or 1 if there is none: the logical point
    // 100, 50 on a monitor of scale 2 becomes 200, 100.
    return position(x, y, under != nullptr ? gdk_monitor_get_scale_factor(under) : 1);
}

json theme() {
    // Must be a gboolean and not a bool, since g_object_get writes a value of gboolean's size
    // through the pointer.
    gboolean dark = FALSE;
    // Reads the application's dark preference, not the name or colours of the current theme.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
}

json all_windows() {
    json labels = json::array();
    for (const Window& window : backend_state().windows) {
        labels.push_back(window.label);
    }
    return labels;
}

json available_monitors() {
    json list = json::array();
    for (GdkMonitor* each : monitors()) {
        list.push_back(monitor(each));
    }
    return list;
}

// The monitor that holds the physical point, or null.
json monitor_at(double x, double y) {
    for (GdkMonitor* each : monitors()) {
        GdkRectangle area;
        gdk_monitor_get_geometry(each, &area);
        const int s = gdk_monitor_get_scale_factor(each);
        // The left and top edges belong to the monitor, the right and bottom ones do not, so
        // monitors side by side do not both claim a border point. A monitor 960 wide at x 0 with
        // scale 2 holds 0 up to but not including 1920. The first match wins.
        if (x >= area.x * s && x < (area.x + area.width) * s && y >= area.y * s &&
            y < (area.y + area.height) * s) {
            return monitor(each);
        }
    }
    return nullptr;
}

// The answers that need no window.
const std::map<std::string_view, json (*)()>& global_queries() {
    static const std::map<std::string_view, json (*)()> queries = {
        {"get_all_windows", all_windows},
        {"available_monitors", available_monitors},
        {"primary_monitor",
         [] { return monitor(gdk_display_get_primary_monitor(gdk_display_get_default())); }},
        {"cursor_position", cursor_position},
        {"theme", theme},
    };
    return queries;
}

// The pointer leads into the window list, so it is valid only until a window is added or removed.
// Use it at once and do not store it.
const Window* find_window(const CommandCall& call) {
    const std::string label = modules::string_arg(call, "label").value_or(call.window_label);
    for (const Window& window : backend_state().windows) {
        if (window.label == label) {
            return &window;
        }
    }
    return nullptr;
}

bool button_held(GtkWindow* window, guint button) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // GDK has state masks for buttons 1 to 5. The range test also keeps the shift below valid,
    // because button is unsigned and 0 minus 1 would wrap to a huge count.
    if (surface == nullptr || button < 1 || button > 5) {
        return false;
    }
    GdkModifierType held{};
    gdk_device_get_state(pointer(), surface, nullptr, &held);
    // The masks are consecutive bits: button 3 shifts the first mask by 2, which gives
    // GDK_BUTTON3_MASK.
    return (held & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// The move continues the press that the page answered: the window manager takes over the
// pointer from that press's button, position and time. A press whose button is up again has
// ended, and a move started for it would leave the window following the pointer.
void start_dragging(const Window& window) {
    auto* gtk_window = GTK_WINDOW(window.widget);
    const PointerPress& press = window.last_press;
    // The press comes from on_button_press, but the button is asked for now, because the user may
    // have let go before the page's command arrived.
    if (button_held(gtk_window, press.button)) {
        gtk_window_begin_move_drag(gtk_window, static_cast<int>(press.button), press.x_root,
                                   press.y_root, press.time);
    }
}

void toggle_maximize(GtkWindow* window) {
    // Goes by the state GTK knows at this moment. The calls below are requests to the window
    // manager, so the change may follow later.
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

}  // namespace

std::vector<std::string_view> WindowModule::page_scripts() const {
    return {fw_page_drag_js};
}

void WindowModule::handle(const AppHandle& app, std::string_view command, CommandCall call,
                          const acl::Scope& scope) {
    // Tried before any window look-up, so these commands are answered even if the label names no
    // window.
    if (auto query = global_queries().find(command); query != global_queries().end()) {
        return call.responder.resolve(json_text(query->second()));
    }
    if (command == "monitor_from_point") {
        // get_if gives null when the arguments are not JSON. The order of the tests matters:
        // contains() must come before the indexing, since reading a missing key of a const object
        // is undefined. Whole numbers pass and are converted to double, while a text such as "10"
        // is rejected.
        const auto* args = std::get_if<json>(&call.args);
        if (args == nullptr || !args->is_object() || !args->contains("x") || !args->contains("y") ||
            !(*args)["x"].is_number() || !(*args)["y"].is_number()) {
            return modules::reject_argument(call, "x, y", "numbers");
        }
        return call.responder.resolve(
            json_text(monitor_at((*args)["x"].get<double>(), (*args)["y"].get<double>())));
    }
    // Commands in neither the table nor the pair of actions go to the base class before the
    // look-up, so an unknown command is not reported as a missing window.
    const auto query = window_queries().find(command);
    const bool action = command == "start_dragging" || command == "internal_toggle_maximize";
    if (query == window_queries().end() && !action) {
        return Extension::handle(app, command, std::move(call), scope);
    }
    const Window* window = find_window(call);
    if (window == nullptr) {
        return call.responder.reject_text("window not found");
    }
    if (query != window_queries().end()) {
        return call.responder.resolve(json_text(query->second(GTK_WINDOW(window->widget))));
    }
    if (command == "start_dragging") {
        start_dragging(*window);
    } else {
        toggle_maximize(GTK_WINDOW(window->widget));
    }
    // An action has no result, so the page gets JSON null. start_dragging ends here too when the
    // button was already up and no move began.
    call.responder.resolve("null");
}

}  // namespace fw::gtk
