/*
 * Declares the module that answers queries about the application, with the version text its
 * `framework_version` command returns.
 */
#pragma once

#include "framework/app.hpp"

namespace fw::modules {

inline constexpr const char* framework_version = "0.1.0";

class AppModule final : public Extension {
public:
    std::string_view name() const override { return "app"; }
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;
};

}  // namespace fw::modules
