#include "framework/permissions/catalogue.hpp"

extern "C" const char fw_permission_catalogue[];

namespace fw::acl {

// Parses the linked-in text on the first call; later calls return the same object.
const nlohmann::json& catalogue() {
    static const nlohmann::json parsed = nlohmann::json::parse(fw_permission_catalogue);
    return parsed;
}

}  // namespace fw::acl
