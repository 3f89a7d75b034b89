// The page bridge: command calls arrive as script messages with a reply; answers and events go
// back as JSON text that the page's bridge script unwraps.
#include <exception>
#include <string>
#include <string_view>

#include "framework/backend.hpp"
#include "framework/call_message.hpp"
#include "framework/gtk/backend_state.hpp"
#include "framework/gtk/ref_ptr.hpp"

namespace fw::gtk {
namespace {

constexpr const char* handler_name = "ipc";

using ReplyPtr = RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                        webkit_script_message_reply_unref>;
using BytesPtr = RefPtr<GBytes, g_bytes_ref, g_bytes_unref>;

// Answers a call on the main thread, where the reply object lives. The sink may run on any
// thread, so it hands its references on to the main thread, which alone releases them.
Responder::Sink reply_sink(WebKitScriptMessageReply* reply, JSCContext* js_context) {
    return [reply = ReplyPtr::share(reply), js_context = GObjectPtr<JSCContext>::share(js_context)](
               bool ok, std::string json) mutable {
        std::string envelope =
            ok ? R"({"ok":true,"value":)" + json + "}" : R"({"ok":false,"error":)" + json + "}";
        backend::post_to_ui([reply = std::move(reply), js_context = std::move(js_context),
                             envelope = std::move(envelope)] {
            const auto value = GObjectPtr<JSCValue>::adopt(
                jsc_value_new_string(js_context.get(), envelope.c_str()));
            webkit_script_message_reply_return_value(reply.get(), value.get());
        });
    };
}

// The bytes as text; GLib may give no data for an empty buffer.
std::string_view text_of(const BytesPtr& bytes) {
    gsize size = 0;
    const auto* data =
        bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    return data != nullptr ? std::string_view(data, size) : std::string_view();
}

void take_call(JSCValue* value, WebKitScriptMessageReply* reply, WebKitWebView* view) {
    Backend& backend = backend_state();
    Responder responder(reply_sink(reply, jsc_value_get_context(value)));
    const auto text = BytesPtr::adopt(jsc_value_to_string_as_bytes(value));
    auto message = parse_call_message(text_of(text));
    if (!message) {
        responder.reject_text(message.err().message);
        return;
    }
    const char* uri = webkit_web_view_get_uri(view);
    const std::string page = uri != nullptr ? uri : "";
    CommandCall call{std::move(message.value().name),
                     std::move(message.value().args),
                     std::move(responder),
                     {},
                     {},
                     page.starts_with(backend.origin + "/")};
    for (const Window& window : backend.windows) {
        if (window.view == view) {
            call.window_label = window.label;
            call.webview_label = window.label;
        }
    }
    backend.core->dispatch(AppHandle(backend.core), std::move(call));
}

// No exception may leave a GTK signal; a call that a command failed on is still answered, by
// its responder on the way out.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer view) {
    try {
        take_call(value, reply, WEBKIT_WEB_VIEW(view));
    } catch (const std::exception& e) {
        g_warning("a command call failed: %s", e.what());
    }
    return TRUE;
}

}  // namespace

void attach_bridge(Backend&, WebKitUserContentManager* manager, WebKitWebView* view) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name,
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                     view);
}

void emit_on_view(WebKitWebView* view, const std::string& event, const std::string& payload) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    // The view only reads the arguments and takes no reference of its own, so the floating
    // dictionary is sunk here and released after the call.
    const VariantPtr packed = sink_variant(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(
        view, "window.__native__ && window.__native__.emit(event, payload);", -1, packed.get(),
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace fw::gtk
