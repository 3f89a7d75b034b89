// Extension "dialog": native message, open and save dialogs, modal over the calling window.
//   message {message, title?, kind?: "info"|"warning"|"error", okLabel?} -> null once closed
//   open {title?, multiple?, directory?, defaultPath?, filters?}     -> path, [paths] when
//                                                                       multiple, null if cancelled
//   save {title?, defaultPath?, filters?}                            -> path, null if cancelled
// filters: [{name, extensions: ["txt", ...]}]. A saved path becomes writable through the "fs"
// extension for the rest of the run. Its page script shows window.alert through `message` and
// sends window.confirm to `confirm`, which the permission tables refuse.
#pragma once

#include "framework/app.hpp"

namespace fw::extensions {

class Dialog final : public Extension {
public:
    std::string_view name() const override { return "dialog"; }
    std::vector<std::string_view> page_scripts() const override;
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;
};

}  // namespace fw::extensions
