// A backend without a display: records what the portable framework asks of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fake_backend {

// Events sent to pages, in order.
std::vector<std::pair<std::string, std::string>>& emitted();

}  // namespace fake_backend
