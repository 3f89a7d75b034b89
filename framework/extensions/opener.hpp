// Extension "opener": opens URLs and folders with the desktop's handlers.
//   open_url {url, with?: program}  -> null; the URL must be in the call's scope (opener_scope)
//   reveal_item_in_dir {path}       -> null; opens the folder that holds the path
// Its page script sends links meant for another window to open_url.
#pragma once

#include "framework/app.hpp"

namespace fw::extensions {

class Opener final : public Extension {
public:
    std::string_view name() const override { return "opener"; }
    std::vector<std::string_view> page_scripts() const override;
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;
};

}  // namespace fw::extensions
