// The framework's own permission catalogue: its modules, their commands, default sets and
// named permissions.
#pragma once

#include <nlohmann/json.hpp>

namespace fw::acl {

const nlohmann::json& catalogue();

}  // namespace fw::acl
