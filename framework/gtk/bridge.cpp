// The page bridge: command calls arrive as script messages with a reply; answers and events go
// back as JSON text that the page's bridge script unwraps.
#include <string>

#include "framework/backend.hpp"
#include "framework/gtk/backend_state.hpp"

namespace fw::gtk {
namespace {

constexpr const char* handler_name = "ipc";

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js_context;
};

// Answers a call on the main thread, where the reply object lives.
Responder::Sink reply_sink(WebKitScriptMessageReply* reply, JSCContext* js_context) {
    PendingReply pending{webkit_script_message_reply_ref(reply),
                         static_cast<JSCContext*>(g_object_ref(js_context))};
    return [pending](bool ok, std::string json) {
        std::string envelope =
            ok ? R"({"ok":true,"value":)" + json + "}" : R"({"ok":false,"error":)" + json + "}";
        backend::post_to_ui([pending, envelope = std::move(envelope)] {
            JSCValue* value = jsc_value_new_string(pending.js_context, envelope.c_str());
            webkit_script_message_reply_return_value(pending.reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(pending.reply);
            g_object_unref(pending.js_context);
        });
    };
}

std::variant<nlohmann::json, Bytes> call_arguments(const nlohmann::json& message) {
    if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
        Bytes payload;
        for (const auto& byte : *bytes) {
            payload.push_back(static_cast<unsigned char>(byte.get<int>()));
        }
        return payload;
    }
    auto args = message.find("args");
    return args != message.end() ? *args : nlohmann::json::object();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer view) {
    Backend& backend = backend_state();
    Responder responder(reply_sink(reply, jsc_value_get_context(value)));
    char* text = jsc_value_to_string(value);
    auto message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        responder.reject_text("malformed command call");
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    const std::string page = uri != nullptr ? uri : "";
    CommandCall call{message["cmd"].get<std::string>(),
                     call_arguments(message),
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
    webkit_web_view_call_async_javascript_function(
        view, "window.__native__ && window.__native__.emit(event, payload);", -1,
        g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace fw::gtk
