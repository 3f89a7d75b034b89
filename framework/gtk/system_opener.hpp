// What the opener asks of the desktop. These functions are all that system_opener.cpp holds, so
// a test build can put its own in their place.
#pragma once

#include <optional>
#include <string>

#include "framework/result.hpp"

namespace fw::gtk {

// Opens `url` with the desktop's default handler for it, or with the program `app` (a name on
// PATH or a path, without arguments). The error is the system's text.
result<> open_url(const std::string& url, const std::optional<std::string>& app);

// Opens the folder that holds `path` with the desktop's default handler.
result<> reveal_item_in_dir(const std::string& path);

}  // namespace fw::gtk
