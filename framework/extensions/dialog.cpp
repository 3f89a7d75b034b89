/*
 * Turns a page's message, open and save calls into native dialogs and answers each from its
 * dialog's callback. A handler first reads its optional arguments through Arguments, which
 * remembers the first one of the wrong type, and tests that record before it shows a dialog. The
 * responder then moves into the callback, which sends the answer as JSON text.
 */
#include "framework/extensions/dialog.hpp"

#include <algorithm>
#include <memory>

#include "framework/extensions/allowed_paths.hpp"
#include "framework/gtk/dialogs.hpp"
#include "framework/modules/command_args.hpp"

extern "C" const char fw_page_dialog_js[];

namespace fw::extensions {
namespace {

using modules::json_text;

// Reads optional arguments (absent or null: the default), keeping the first of the wrong type.
class Arguments {
public:
    explicit Arguments(const CommandCall& call) {
        // A byte payload or a non-object leaves args_ an empty object, so each lookup then reads
        // as absent.
        if (const auto* args = std::get_if<nlohmann::json>(&call.args); args && args->is_object()) {
            args_ = *args;
        }
    }

    std::string text(const char* key) {
        const nlohmann::json* value = find(key, "a string", &nlohmann::json::is_string);
        return value != nullptr ? value->get<std::string>() : std::string();
    }

    bool flag(const char* key) {
        const nlohmann::json* value = find(key, "a boolean", &nlohmann::json::is_boolean);
        return value != nullptr && value->get<bool>();
    }

    std::vector<gtk::FileFilter> filters() {
        constexpr const char* expected = "a list of {name, extensions: [string]}";
        std::vector<gtk::FileFilter> filters;
        const nlohmann::json* list = find("filters", expected, &nlohmann::json::is_array);
        // The conditional makes a temporary, a copy of the list when there is one, and the
        // range-for keeps it alive through the loop.
        for (const auto& item : list != nullptr ? *list : nlohmann::json::array()) {
            // An item that is not an object gets end() for both lookups, so the test below stops
            // before dereferencing either. One bad item, such as {name: "Text", extensions:
            // "txt"}, discards the whole list.
            const auto name = item.is_object() ? item.find("name") : item.end();
            const auto extensions = item.is_object() ? item.find("extensions") : item.end();
            if (name == item.end() || !name->is_string() || extensions == item.end() ||
                !extensions->is_array() ||
                !std::all_of(extensions->begin(), extensions->end(),
                             [](const auto& e) { return e.is_string(); })) {
                fail("filters", expected);
                return {};
            }
            filters.push_back(
                {name->get<std::string>(), extensions->get<std::vector<std::string>>()});
        }
        return filters;
    }

    // Rejects the call when an argument had the wrong type.
    bool reject_if_invalid(CommandCall& call) const {
        if (bad_key_ != nullptr) {
            modules::reject_argument(call, bad_key_, expected_);
        }
        return bad_key_ != nullptr;
    }

private:
    // Null stands for absent, null and wrongly typed alike; only the last is recorded, so callers
    // go on with the default and test the record later. A returned pointer reaches into args_ and
    // lives no longer than this object.
    const nlohmann::json* find(const char* key, const char* expected,
                               bool (nlohmann::json::*has_type)() const noexcept) {
        auto it = args_.find(key);
        if (it == args_.end() || it->is_null()) {
            return nullptr;
        }
        if (!((*it).*has_type)()) {
            fail(key, expected);
            return nullptr;
        }
        return &*it;
    }

    void fail(const char* key, const char* expected) {
        if (bad_key_ == nullptr) {
            bad_key_ = key;
            expected_ = expected;
        }
    }

    nlohmann::json args_ = nlohmann::json::object();
    const char* bad_key_ = nullptr;
    const char* expected_ = nullptr;
};

// No value means an unknown kind; an empty string, which an absent argument also yields, counts as
// info.
std::optional<gtk::MessageKind> message_kind(const std::string& kind) {
    if (kind.empty() || kind == "info") {
        return gtk::MessageKind::info;
    }
    if (kind == "warning") {
        return gtk::MessageKind::warning;
    }
    if (kind == "error") {
        return gtk::MessageKind::error;
    }
    return std::nullopt;
}

void message(CommandCall& call) {
    auto text = modules::string_arg(call, "message");
    if (!text) {
        return modules::reject_argument(call, "message", "a string");
    }
    Arguments args(call);
    gtk::MessageDialog dialog{call.window_label, args.text("title"), *text, gtk::MessageKind::info,
                              args.text("okLabel")};
    const auto kind = message_kind(args.text("kind"));
    // The type check must come first: with kind 5, text() returns an empty string and message_kind
    // gives info, so only the recorded error shows that the argument was wrong.
    if (args.reject_if_invalid(call)) {
        return;
    }
    if (!kind) {
        return modules::reject_argument(call, "kind", "\"info\", \"warning\" or \"error\"");
    }
    dialog.kind = *kind;
    // Shared ownership keeps the responder alive with the callback after the call object is gone.
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    gtk::show_message(dialog, [responder] { responder->resolve("null"); });
}

gtk::FileDialog file_dialog(const CommandCall& call, Arguments& args) {
    // Braced initializers run left to right, so when title and filters are both wrong, title is
    // the one reported.
    return {call.window_label, args.text("title"), args.text("defaultPath"), args.filters()};
}

void open(CommandCall& call) {
    Arguments args(call);
    gtk::FileDialog dialog = file_dialog(call, args);
    dialog.multiple = args.flag("multiple");
    dialog.directory = args.flag("directory");
    if (args.reject_if_invalid(call)) {
        return;
    }
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    gtk::choose_open(dialog,
                     [responder, multiple = dialog.multiple](std::vector<std::string> paths) {
                         // An empty list means cancelled and gives null even with multiple set.
                         // One chosen path /a gives ["/a"] with multiple and "/a" without it.
                         if (paths.empty()) {
                             responder->resolve("null");
                         } else if (multiple) {
                             responder->resolve(json_text(paths));
                         } else {
                             responder->resolve(json_text(paths.front()));
                         }
                     });
}

void save(CommandCall& call) {
    Arguments args(call);
    const gtk::FileDialog dialog = file_dialog(call, args);
    if (args.reject_if_invalid(call)) {
        return;
    }
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    gtk::choose_save(dialog, [responder](std::optional<std::string> path) {
        // The path is added before the answer goes out, so a page that writes as soon as it has
        // the path is not refused.
        if (path) {
            allowed_paths::add(*path);
        }
        responder->resolve(path ? json_text(*path) : "null");
    });
}

}  // namespace

std::vector<std::string_view> Dialog::page_scripts() const {
    return {fw_page_dialog_js};
}

void Dialog::handle(const AppHandle& app, std::string_view command, CommandCall call,
                    const acl::Scope& scope) {
    // The handlers borrow the call and may move its responder out; an unknown command passes the
    // untouched call to the base class.
    if (command == "message") {
        message(call);
    } else if (command == "open") {
        open(call);
    } else if (command == "save") {
        save(call);
    } else {
        Extension::handle(app, command, std::move(call), scope);
    }
}

}  // namespace fw::extensions
