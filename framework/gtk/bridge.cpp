// The page bridge: command calls arrive as script messages with a reply; answers and events go
// back as JSON text that the page's bridge script unwraps.
#include <exception>
#include <functional>
#include <memory>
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

// A post is the call's text, or an array of the call's text and its long text argument.
result<CallMessage> call_of(JSCValue* value) {
    if (!jsc_value_is_array(value)) {
        const auto text = BytesPtr::adopt(jsc_value_to_string_as_bytes(value));
        return parse_call_message(text_of(text));
    }
    const auto length = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
    const auto call = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, 0));
    const auto raw = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, 1));
    if (jsc_value_to_int32(length.get()) != 2 || !jsc_value_is_string(call.get()) ||
        !jsc_value_is_string(raw.get())) {
        return error{"malformed command call: not a text, nor an array of two texts"};
    }
    const auto call_text = BytesPtr::adopt(jsc_value_to_string_as_bytes(call.get()));
    const auto raw_text = BytesPtr::adopt(jsc_value_to_string_as_bytes(raw.get()));
    return parse_call_message(text_of(call_text), std::string(text_of(raw_text)));
}

void take_call(JSCValue* value, WebKitScriptMessageReply* reply, WebKitWebView* view) {
    Backend& backend = backend_state();
    Responder responder(reply_sink(reply, jsc_value_get_context(value)));
    auto message = call_of(value);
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

namespace {

// An event that its sender waits on, on its way into one view, with the arguments of the view's
// call, made once for every attempt.
struct PageEmit {
    GObjectPtr<WebKitWebView> view;
    VariantPtr arguments;
    std::function<void(bool handed)> done;
    int attempts = 0;
};

// A page that is still loading has no bridge yet: it is asked again this often, for at most
// this long, before the event counts as not taken.
constexpr guint not_ready_retry_ms = 100;
constexpr int not_ready_attempts = 300;

void call_emit(std::unique_ptr<PageEmit> emit);

void on_emitted(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PageEmit> emit(static_cast<PageEmit*>(data));
    GError* error = nullptr;
    const auto value =
        GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error));
    if (!value) {
        // The page went away or its process failed: the event never reached it.
        g_warning("an event could not be handed to the page: %s", error->message);
        g_error_free(error);
        emit->done(false);
        return;
    }
    const bool no_bridge = jsc_value_is_boolean(value.get()) && !jsc_value_to_boolean(value.get());
    if (!no_bridge) {
        emit->done(true);
        return;
    }
    if (++emit->attempts >= not_ready_attempts) {
        emit->done(false);
        return;
    }
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, not_ready_retry_ms,
        [](gpointer later) -> gboolean {
            call_emit(std::unique_ptr<PageEmit>(static_cast<PageEmit*>(later)));
            return G_SOURCE_REMOVE;
        },
        emit.release(), nullptr);
}

// A text value made of the string itself, which it keeps: a peer's message is not copied once
// more. Checked as any text value is when the view reads it.
GVariant* text_variant(std::string text) {
    auto* owned = new std::string(std::move(text));
    const auto bytes = BytesPtr::adopt(g_bytes_new_with_free_func(
        owned->c_str(), owned->size() + 1,
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), FALSE);
}

VariantPtr emit_arguments(const std::string& event, EventPayload payload) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.json.c_str());
    g_variant_dict_insert(&arguments, "text_key", "s", payload.text_key.c_str());
    g_variant_dict_insert_value(&arguments, "text", text_variant(std::move(payload.text)));
    // The view only reads the arguments and takes no reference of its own, so the floating
    // dictionary is sunk here and released by its holder after the call.
    return sink_variant(g_variant_dict_end(&arguments));
}

// The bodies answer false when the page has no bridge yet, else what the bridge's emit answers:
// for an event that is waited on, a promise that settles once the page's handlers are done.
// (Arguments can only be strings, numbers and containers of them.)
constexpr const char* held_emit_body =
    "return window.__native__ ? window.__native__.emit(event, payload, true, text_key, text) : "
    "false;";
constexpr const char* emit_body =
    "window.__native__ && window.__native__.emit(event, payload, false, text_key, text);";

void call_emit(std::unique_ptr<PageEmit> emit) {
    WebKitWebView* view = emit->view.get();
    GVariant* arguments = emit->arguments.get();
    webkit_web_view_call_async_javascript_function(view, held_emit_body, -1, arguments, nullptr,
                                                   nullptr, nullptr, on_emitted, emit.release());
}

}  // namespace

void emit_on_view(WebKitWebView* view, const std::string& event, const EventPayload& payload) {
    const VariantPtr arguments = emit_arguments(event, payload);
    webkit_web_view_call_async_javascript_function(view, emit_body, -1, arguments.get(), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void emit_on_view(WebKitWebView* view, std::string event, EventPayload payload,
                  std::function<void(bool handed)> done) {
    call_emit(std::unique_ptr<PageEmit>(new PageEmit{GObjectPtr<WebKitWebView>::share(view),
                                                     emit_arguments(event, std::move(payload)),
                                                     std::move(done)}));
}

}  // namespace fw::gtk
