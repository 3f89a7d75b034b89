/*
 * Decides from a call's scope entries whether a URL may be opened, optionally with a named
 * program.
 */
#include "framework/extensions/opener_scope.hpp"

#include <algorithm>

namespace fw::extensions {
namespace {

bool url_matches(const nlohmann::json& entry, std::string_view url) {
    if (!entry.is_object()) {
        return false;
    }
    // An entry whose `url` is missing or not a string matches no URL.
    auto pattern = entry.find("url");
    return pattern != entry.end() && pattern->is_string() &&
           acl::glob_match(pattern->get_ref<const std::string&>(), url);
}

bool allows_app(const nlohmann::json& entry) {
    auto app = entry.find("app");
    return app != entry.end() && app->is_boolean() && app->get<bool>();
}

}  // namespace

bool opener_permits(const acl::Scope& scope, std::string_view url,
                    const std::optional<std::string>& app) {
    const auto denied = [&](const nlohmann::json& entry) { return url_matches(entry, url); };
    const auto allowed = [&](const nlohmann::json& entry) {
        return url_matches(entry, url) && (!app || allows_app(entry));
    };
    return std::none_of(scope.deny.begin(), scope.deny.end(), denied) &&
           std::any_of(scope.allow.begin(), scope.allow.end(), allowed);
}

}  // namespace fw::extensions
