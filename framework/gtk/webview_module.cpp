/*
 * Answers questions about web views from the window list in the shared backend state, replying
 * through the call's responder. The list of labels needs no view and is answered first, and a
 * command not handled here goes to the base class before any look-up. Position and size then share
 * one look-up and one reading of the view's allocation.
 */
#include "framework/gtk/webview_module.hpp"

#include "framework/gtk/backend_state.hpp"
#include "framework/modules/command_args.hpp"

namespace fw::gtk {
namespace {

using json = nlohmann::json;

// The pointer is borrowed from the window list; null means no window has that label.
GtkWidget* find_view(const CommandCall& call) {
    const std::string label = modules::string_arg(call, "label").value_or(call.webview_label);
    for (const Window& window : backend_state().windows) {
        if (window.label == label) {
            return GTK_WIDGET(window.view);
        }
    }
    return nullptr;
}

}  // namespace

void WebviewModule::handle(const AppHandle& app, std::string_view command, CommandCall call,
                           const acl::Scope& scope) {
    if (command == "get_all_webviews") {
        json labels = json::array();
        for (const Window& window : backend_state().windows) {
            labels.push_back(window.label);
        }
        return call.responder.resolve(modules::json_text(labels));
    }
    if (command != "webview_position" && command != "webview_size") {
        return Extension::handle(app, command, std::move(call), scope);
    }
    GtkWidget* view = find_view(call);
    if (view == nullptr) {
        return call.responder.reject_text("webview not found");
    }
    // Where the window laid the view out, relative to the window.
    GtkAllocation area;
    gtk_widget_get_allocation(view, &area);
    const int scale = gtk_widget_get_scale_factor(view);
    // GTK allocates in logical pixels. At scale 2 a view of 400 by 300 is reported as 800 by 600.
    const json answer = command == "webview_size"
                            ? json{{"width", area.width * scale}, {"height", area.height * scale}}
                            : json{{"x", area.x * scale}, {"y", area.y * scale}};
    call.responder.resolve(modules::json_text(answer));
}

}  // namespace fw::gtk
