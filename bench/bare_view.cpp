// The baseline: the least a GTK program needs to show the web app in a WebKitGTK view. It serves
// the built files from disk on its own secure scheme, as they are, with no content policy.
// Usage: bare_view <web-dist-dir> <data-dir>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Answers requests on the bench scheme with files from one directory, held in dist_dir. main
// stores that directory and registers on_request before it loads the first address. From then on
// the GTK main loop calls on_request, which reads one whole file, labels it by its ending and
// hands it back, or fails the request as not found.
std::string dist_dir;

// The match is on the ending and case-sensitive: "/assets/app.js" gives the JavaScript type, while
// "/APP.JS" falls through to application/octet-stream. The pointers returned are string literals,
// so they stay valid after the call.
const char* content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, const char*> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".wasm", "application/wasm"},
        {".woff2", "font/woff2"},
    };
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

void fail_request(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    gchar* contents = nullptr;
    gsize size = 0;
    // The path starts with a slash and is appended as it is: "/srv/dist" and "/app.js" give
    // "/srv/dist/app.js". The test for two dots runs first, so such a path opens no file; it also
    // refuses a name like "a..b.js". When the read fails, contents stays null and the early return
    // has nothing to free.
    if (path.find("..") != std::string::npos ||
        !g_file_get_contents((dist_dir + path).c_str(), &contents, &size, nullptr)) {
        fail_request(request);
        return;
    }
    // The stream takes over contents and releases it with g_free, so it must not be freed here as
    // well.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, size, g_free);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, content_type_for(path));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <web-dist-dir> <data-dir>\n", argv[0]);
        return 2;
    }
    dist_dir = argv[1];
    const std::string data_dir = argv[2];
    gtk_init(&argc, &argv);

    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (data_dir + "/webview").c_str(), "base-cache-directory",
        (data_dir + "/webview-cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so this drops only the one from
    // creation.
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, "bench", on_request, nullptr, nullptr);
    // Module scripts need a secure, CORS-enabled scheme.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    GtkWidget* view = webkit_web_view_new_with_context(context);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The same size as the shell's window, since the page's rendering cost depends on it.
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
    gtk_widget_show_all(window);
    // Blocks until the window's destroy signal calls gtk_main_quit.
    gtk_main();
    g_object_unref(context);
    return 0;
}
