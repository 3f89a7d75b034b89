// Command permissions: the tables a capability resolves to, and the check of each call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/result.hpp"

namespace fw::acl {

enum class ExecutionContext { local, remote };

struct Entry {
    ExecutionContext context = ExecutionContext::local;
    std::string remote_url;             // a URL pattern, for remote entries
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over web-view labels
    std::optional<std::uint64_t> scope_id;

    bool operator==(const Entry&) const = default;
};

struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;

    bool operator==(const Scope&) const = default;
};

// Keyed by (module, command).
using EntryTable = std::map<std::pair<std::string, std::string>, std::vector<Entry>>;

struct Authority {
    EntryTable allowed;
    EntryTable denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
    bool app_commands_checked = false;  // whether the app's own commands need entries
};

// Resolves a capability (which windows, which permissions) against the framework's catalogue
// of modules, their commands, default sets and named permissions.
result<Authority> resolve(const nlohmann::json& capability, const nlohmann::json& catalogue);

// The caller of a command.
struct Caller {
    bool local_origin = false;
    std::string_view window_label;
    std::string_view webview_label;
};

// The scopes that travel with a permitted call: those of the selected entries and the
// module's global scope; none when the call is refused.
std::optional<Scope> check(const Authority& authority, std::string_view module,
                           std::string_view command, const Caller& caller);

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace fw::acl
