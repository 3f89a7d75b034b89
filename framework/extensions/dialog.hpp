// Extension "dialog": native message, open and save dialogs.
#pragma once

#include "framework/app.hpp"

namespace fw::extensions {

class Dialog final : public Extension {
public:
    std::string_view name() const override { return "dialog"; }
};

}  // namespace fw::extensions
