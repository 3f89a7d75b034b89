// Core module "webview": each window holds one web view with the window's label. The web view
// is the one named by the `label` argument, else the calling one; physical pixels.
//   get_all_webviews -> [label]
//   webview_position -> {x, y} inside its window; webview_size -> {width, height}
// Developer tools stay off, so internal_toggle_devtools is not available.
#pragma once

#include "framework/app.hpp"

namespace fw::gtk {

class WebviewModule final : public Extension {
public:
    std::string_view name() const override { return "webview"; }
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;
};

}  // namespace fw::gtk
