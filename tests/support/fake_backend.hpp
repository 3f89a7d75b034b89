// A backend without a display: records what the portable framework asks of it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake_backend {

// Events sent to pages, in order. Events may come from any thread: hold emitted_mutex() while
// touching the list when they do.
std::vector<std::pair<std::string, std::string>>& emitted();
std::mutex& emitted_mutex();

}  // namespace fake_backend
