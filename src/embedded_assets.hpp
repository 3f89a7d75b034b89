// The web application's files, compiled into the executable at build time.
#pragma once

#include "framework/assets.hpp"

const fw::AssetTable& embedded_assets();
