/*
 * Turns a capability into permission tables and decides command calls against them. Resolver
 * expands each permission identifier, through default sets if need be, into grants; resolve files
 * their commands under (module, command) with the capability's label patterns, and keeps scopes by
 * id or per module. check then reads those tables: a matching denied entry refuses, at least one
 * allowed entry must match, and the scopes of the matching entries are joined with the module's
 * global scope.
 */
#include "framework/acl.hpp"

#include <algorithm>

namespace fw::acl {
namespace {

using json = nlohmann::json;

// One expanded grant. If it has a scope but no commands, resolve adds that scope to the module's
// global scope instead of tying it to commands.
struct Resolved {
    std::string module;
    std::vector<std::string> commands;
    std::optional<Scope> scope;
};

// Commands are spelled with underscores and permission names with dashes: start_dragging becomes
// start-dragging, ready to be compared with allow-start-dragging.
std::string dashed(std::string command) {
    std::replace(command.begin(), command.end(), '_', '-');
    return command;
}

// A key that is absent or not an array leaves its list empty.
Scope scope_of(const json& holder) {
    Scope scope;
    for (const char* key : {"allow", "deny"}) {
        if (auto it = holder.find(key); it != holder.end() && it->is_array()) {
            auto& list = std::string_view(key) == "allow" ? scope.allow : scope.deny;
            list.assign(it->begin(), it->end());
        }
    }
    return scope;
}

// Tests only that a key is present, so an empty "allow" list counts as a scope too and can replace
// a catalogue scope in resolve.
bool has_scope(const json& holder) {
    return holder.contains("allow") || holder.contains("deny");
}

// "core:window:allow-start-dragging" -> ("window", "allow-start-dragging");
// "dialog:default" -> ("dialog", "default").
std::optional<std::pair<std::string, std::string>> split_identifier(const std::string& id) {
    // Without its prefix "core:default" is just "default", which has no colon and gives no result;
    // expand therefore handles that identifier before it splits.
    std::string rest = id.starts_with("core:") ? id.substr(5) : id;
    auto colon = rest.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) {
        return std::nullopt;
    }
    return std::pair{rest.substr(0, colon), rest.substr(colon + 1)};
}

class Resolver {
public:
    explicit Resolver(const json& catalogue) : catalogue_(catalogue) {}

    // Appends what one permission identifier grants; an unknown one is an error.
    result<> expand(const std::string& id, std::vector<Resolved>& out) const {
        // The recursion stops at the first unknown identifier. Grants appended before that stay in
        // `out`, so a caller must drop the list on an error, as resolve does.
        if (id == "core:default") {
            for (const auto& module : catalogue_.at("core_modules")) {
                if (auto done = expand("core:" + module.get<std::string>() + ":default", out);
                    !done) {
                    return done;
                }
            }
            return {};
        }
        auto parts = split_identifier(id);
        const json* module = parts ? find_module(parts->first) : nullptr;
        if (module == nullptr) {
            return error{"unknown permission " + id};
        }
        const auto& [name, permission] = *parts;
        if (permission == "default") {
            // Members of a default set are named without their module, so the full identifier is
            // rebuilt and expanded like one written in the capability.
            for (const auto& member : module->at("default")) {
                if (auto done = expand(prefix(name) + member.get<std::string>(), out); !done) {
                    return done;
                }
            }
            return {};
        }
        // Named permissions are tried before the form derived from a command, so a catalogue entry
        // called allow-x decides the commands and scope even when a command x exists.
        if (auto named = module->find("permissions");
            named != module->end() && named->contains(permission)) {
            const json& p = named->at(permission);
            out.push_back({name, p.value("commands", std::vector<std::string>{}),
                           has_scope(p) ? std::optional(scope_of(p)) : std::nullopt});
            return {};
        }
        // With no named permission, "allow-start-dragging" grants the one command start_dragging,
        // without a scope. There is no such derived form for denying.
        for (const auto& command : module->at("commands")) {
            if ("allow-" + dashed(command.get<std::string>()) == permission) {
                out.push_back({name, {command.get<std::string>()}, std::nullopt});
                return {};
            }
        }
        return error{"unknown permission " + id};
    }

private:
    // The pointer refers into the catalogue. A catalogue without "modules" makes at() throw, which
    // resolve turns into an error.
    const json* find_module(const std::string& name) const {
        auto it = catalogue_.at("modules").find(name);
        return it == catalogue_.at("modules").end() ? nullptr : &*it;
    }

    // Puts back the "core:" that split_identifier removed, so an error names a core permission in
    // its full form.
    std::string prefix(const std::string& module) const {
        const auto& core = catalogue_.at("core_modules");
        return std::find(core.begin(), core.end(), module) != core.end() ? "core:" + module + ":"
                                                                         : module + ":";
    }

    // Held by reference: the catalogue must outlive the resolver.
    const json& catalogue_;
};

// Appends without removing duplicates; a value granted twice is listed twice.
void add_scope(Scope& into, const Scope& from) {
    into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
    into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

// The origin must fit first; then a match of either the window label or the web-view label is
// enough. An empty pattern list matches nothing, so an entry with both lists empty selects no
// caller.
bool selects(const Entry& entry, const Caller& caller) {
    if ((entry.context == ExecutionContext::local) != caller.local_origin) {
        return false;
    }
    auto matches = [](const std::vector<std::string>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& p) { return glob_match(p, label); });
    };
    return matches(entry.windows, caller.window_label) ||
           matches(entry.webviews, caller.webview_label);
}

}  // namespace

// Matches without recursion by going back to the latest star. For "a*b" and "axbb" the star first
// takes nothing, then "x"; b matches, but one b is left over, so the star grows to "xb" and the
// last b completes the match.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // Lets the latest star take one more character and retries the pattern after it.
            // Earlier stars need no second try, since the latest one can absorb whatever they
            // would have.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest, so "main*" accepts "main".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

result<Authority> resolve(const json& capability, const json& catalogue) {
    try {
        Authority authority;
        const auto windows = capability.value("windows", std::vector<std::string>{});
        const auto webviews = capability.value("webviews", std::vector<std::string>{});
        Resolver resolver(catalogue);
        for (const json& permission : capability.at("permissions")) {
            const bool inline_scope = permission.is_object();
            const std::string id = inline_scope ? permission.at("identifier").get<std::string>()
                                                : permission.get<std::string>();
            // A fresh list for each permission keeps an inline scope from reaching the grants of
            // other permissions.
            std::vector<Resolved> grants;
            if (auto done = resolver.expand(id, grants); !done) {
                return done.err();
            }
            for (Resolved& grant : grants) {
                // An inline scope replaces the catalogue's scope rather than joining it, and does
                // so for each grant the identifier expanded to.
                if (inline_scope && has_scope(permission)) {
                    grant.scope = scope_of(permission);
                }
                std::optional<std::uint64_t> scope_id;
                if (grant.scope && !grant.commands.empty()) {
                    // Ids count from 1 and nothing is erased from the map, so size plus one is
                    // always unused. The commands of one grant share its id.
                    scope_id = authority.command_scopes.size() + 1;
                    authority.command_scopes[*scope_id] = *grant.scope;
                } else if (grant.scope) {
                    add_scope(authority.global_scopes[grant.module], *grant.scope);
                }
                for (const std::string& command : grant.commands) {
                    authority.allowed[{grant.module, command}].push_back(
                        {ExecutionContext::local, {}, windows, webviews, scope_id});
                }
            }
        }
        return authority;
    } catch (const json::exception& e) {
        return error{std::string("invalid capability or catalogue: ") + e.what()};
    }
}

// An empty optional is a refusal, while an empty Scope means the call is permitted with no scope
// attached; callers must keep the two apart.
std::optional<Scope> check(const Authority& authority, std::string_view module,
                           std::string_view command, const Caller& caller) {
    const std::pair<std::string, std::string> key{module, command};
    if (auto denied = authority.denied.find(key); denied != authority.denied.end()) {
        for (const Entry& entry : denied->second) {
            if (selects(entry, caller)) {
                return std::nullopt;
            }
        }
    }
    auto allowed = authority.allowed.find(key);
    if (allowed == authority.allowed.end()) {
        return std::nullopt;
    }
    Scope scope;
    bool selected = false;
    // Does not stop at the first match, because the scopes of all selected entries add up.
    for (const Entry& entry : allowed->second) {
        if (!selects(entry, caller)) {
            continue;
        }
        selected = true;
        if (entry.scope_id) {
            if (auto it = authority.command_scopes.find(*entry.scope_id);
                it != authority.command_scopes.end()) {
                add_scope(scope, it->second);
            }
        }
    }
    if (!selected) {
        return std::nullopt;
    }
    // Comes after the selection test: a global scope widens what travels with a permitted call but
    // permits none by itself.
    if (auto global = authority.global_scopes.find(std::string(module));
        global != authority.global_scopes.end()) {
        add_scope(scope, global->second);
    }
    return scope;
}

}  // namespace fw::acl
