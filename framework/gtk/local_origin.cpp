// The local origin: answers the web view's requests from the embedded files.
#include <libsoup/soup.h>

#include "framework/gtk/backend_state.hpp"

namespace fw::gtk {
namespace {

// Ends the request with an I/O "not found" error instead of a response. The GError is created
// here, so it is freed here once WebKit has been given it.
void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Each request ends in one of two ways: finish_not_found, or a 200 response whose body stream owns
// its bytes. Nothing is passed as user data, so the core is reached through backend_state(), which
// prepare() fills before it registers the scheme.
void on_request(WebKitURISchemeRequest* request, gpointer) {
    const Context& context = backend_state().core->context;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    const bool local = parsed != nullptr && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
    // The path stays percent-encoded here: the asset look-up decodes it itself.
    std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
    if (parsed != nullptr) {
        g_uri_unref(parsed);
    }
    auto response =
        local ? serve_asset(*context.assets, context.config.security.csp, path) : std::nullopt;
    if (!response) {
        finish_not_found(request);
        return;
    }
    // Read before the body is moved out below, since a moved-from string no longer has a reliable
    // size.
    const gsize size = response->body.size();
    // WebKit may read the stream after this function has returned, so the body moves to the heap.
    // The free function deletes it with the last reference to the GBytes, and no copy of the bytes
    // is made.
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so dropping this one does not free the
    // body.
    g_bytes_unref(bytes);

    auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(reply.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(reply.get(), response->mime_type.c_str());
    // Setting headers replaces all of them, Content-Type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response->mime_type.c_str());
    if (response->content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response->content_security_policy->c_str());
    }
    // This call takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

}  // namespace

// Needs backend.scheme and backend.web_context to be set, and runs from prepare() before a view
// can load anything from the scheme.
void register_local_origin(Backend& backend) {
    WebKitWebContext* context = backend.web_context.get();
    webkit_web_context_register_uri_scheme(context, backend.scheme.c_str(), on_request, nullptr,
                                           nullptr);
    // Secure and CORS-enabled like https; never "local", which breaks module scripts.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, backend.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, backend.scheme.c_str());
}

}  // namespace fw::gtk
