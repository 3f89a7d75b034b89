// WebDriver support for tests: the automation session drives the main window's view.
#include "framework/gtk/backend_state.hpp"

namespace fw::gtk {
namespace {

// A session may ask for its view before the ready event, so the windows are created first; if they
// exist already, that call changes nothing. Without a window the answer is null.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    create_configured_windows(backend_state());
    const auto& windows = backend_state().windows;
    return windows.empty() ? nullptr : windows.front().view;
}

// The name belongs to the signal connection, so it stays valid for later sessions too.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer name) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, static_cast<const char*>(name));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

void enable_automation(Backend& backend, const std::string& browser_name) {
    webkit_web_context_set_automation_allowed(backend.web_context.get(), TRUE);
    // The signal fires after this function has returned, so the connection gets its own copy of
    // the name and frees it when it ends.
    g_signal_connect_data(
        backend.web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
        g_strdup(browser_name.c_str()), [](gpointer data, GClosure*) { g_free(data); },
        G_CONNECT_DEFAULT);
}

}  // namespace fw::gtk
