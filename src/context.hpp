// The build-time configuration of Velmora, assembled into the application context.
#pragma once

#include "framework/assets.hpp"
#include "framework/context.hpp"
#include "framework/result.hpp"

namespace velmora {

fw::result<fw::Context> build_context(const fw::AssetTable& assets);

}  // namespace velmora
