// Which URLs the opener may hand to the desktop, from the scope entries of the permission
// tables: {"url": glob, "app"?: true}. A glob's `*` matches any run of characters, `?` one
// character; it must match the whole URL, case included, so only lower-case schemes match the
// usual entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/acl.hpp"

namespace fw::extensions {

// Whether `url` may open, with the application `app` when one is named: some allow entry
// matches (and, with an application, says "app": true) and no deny entry matches.
bool opener_permits(const acl::Scope& scope, std::string_view url,
                    const std::optional<std::string>& app);

}  // namespace fw::extensions
