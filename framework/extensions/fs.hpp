// Extension "fs": writes files that the user picked in the save dialog.
#pragma once

#include "framework/app.hpp"

namespace fw::extensions {

class FileSystem final : public Extension {
public:
    std::string_view name() const override { return "fs"; }
};

}  // namespace fw::extensions
