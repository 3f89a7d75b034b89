#pragma once

#include "framework/app.hpp"

namespace fw::modules {

// Core module "path": file-path arithmetic and the well-known directories.
class PathModule final : public Extension {
public:
    std::string_view name() const override { return "path"; }
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;
};

}  // namespace fw::modules
