#pragma once

#include "framework/app.hpp"

namespace fw::modules {

// Core module "event": pages listen for events and send them to every page.
class EventModule final : public Extension {
public:
    std::string_view name() const override { return "event"; }
    void handle(const AppHandle& app, std::string_view command, CommandCall call,
                const acl::Scope& scope) override;
};

}  // namespace fw::modules
