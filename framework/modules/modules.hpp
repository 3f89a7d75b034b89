// The framework's core modules that need no platform: app, event, path, and the modules whose
// commands this platform layer does not offer.
#pragma once

#include <memory>
#include <vector>

#include "framework/app.hpp"

namespace fw::modules {

std::vector<std::unique_ptr<Extension>> portable_modules();

}  // namespace fw::modules
