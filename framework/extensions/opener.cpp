/*
 * Opens URLs and reveals files through the desktop for pages, one command at a time. A command's
 * arguments are checked first, and a URL must also pass `opener_permits` with the call's scope
 * before it reaches the GTK side. Whatever the GTK side reports then goes through `answer`, which
 * turns success into null and failure into its message.
 */
#include "framework/extensions/opener.hpp"

#include "framework/extensions/opener_scope.hpp"
#include "framework/gtk/system_opener.hpp"
#include "framework/modules/command_args.hpp"

extern "C" const char fw_page_opener_js[];

namespace fw::extensions {
namespace {

using modules::reject_argument;
using modules::string_arg;

void answer(CommandCall& call, const result<>& outcome) {
    if (outcome) {
        call.responder.resolve("null");
    } else {
        call.responder.reject_text(outcome.err().message);
    }
}

void open_url(CommandCall& call, const acl::Scope& scope) {
    auto url = string_arg(call, "url");
    if (!url) {
        return reject_argument(call, "url", "a string");
    }
    // A string argument was found, so the arguments are a JSON object.
    const auto* args = std::get_if<nlohmann::json>(&call.args);
    // A missing `with` and an explicit null both leave `app` empty; another type is refused rather
    // than ignored.
    const auto with = args->find("with");
    std::optional<std::string> app;
    if (with != args->end() && !with->is_null()) {
        if (!with->is_string()) {
            return reject_argument(call, "with", "a program name");
        }
        app = with->get<std::string>();
    }
    // The named program is part of the question: a URL that may open by itself can still be
    // refused with a program.
    if (!opener_permits(scope, *url, app)) {
        return call.responder.reject_text("Not allowed to open url " + *url +
                                          (app ? " with " + *app : std::string()));
    }
    answer(call, gtk::open_url(*url, app));
}

}  // namespace

std::vector<std::string_view> Opener::page_scripts() const {
    return {fw_page_opener_js};
}

void Opener::handle(const AppHandle& app, std::string_view command, CommandCall call,
                    const acl::Scope& scope) {
    if (command == "open_url") {
        open_url(call, scope);
    } else if (command == "reveal_item_in_dir") {
        auto path = string_arg(call, "path");
        if (!path) {
            return reject_argument(call, "path", "a string");
        }
        answer(call, gtk::reveal_item_in_dir(*path));
    } else {
        Extension::handle(app, command, std::move(call), scope);
    }
}

}  // namespace fw::extensions
