// Extension "opener": opens URLs and files with the desktop's default handlers.
#pragma once

#include "framework/app.hpp"

namespace fw::extensions {

class Opener final : public Extension {
public:
    std::string_view name() const override { return "opener"; }
};

}  // namespace fw::extensions
