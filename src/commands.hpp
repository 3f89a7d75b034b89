#pragma once

#include "framework/app.hpp"

namespace velmora {

// The application's command handler: answers the calls it knows and declines the rest.
bool dispatch_command(const fw::AppHandle& app, fw::CommandCall& call);

}  // namespace velmora
