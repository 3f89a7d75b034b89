/*
 * Answers path commands, mostly by computing on the text with std::filesystem. The handler first
 * deals with the commands that can do without `path`, then reads that argument once for the rest.
 * Directory lookups build on the environment and the app's identifier, while `resolve` starts from
 * the working directory. Command names it does not know go on to the base class.
 */
#include "framework/modules/path_module.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>

#include "framework/modules/command_args.hpp"

namespace fw::modules {
namespace {

namespace fs = std::filesystem;

// An unset, empty or relative value gives the fallback, since an empty path is not absolute
// either.
fs::path env_or(const char* name, const fs::path& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && fs::path(value).is_absolute() ? fs::path(value) : fallback;
}

// With HOME=/home/u and no XDG variables set, "appCache" gives /home/u/.cache followed by the
// identifier. An unknown name gives none.
std::optional<fs::path> directory(const AppHandle& app, const std::string& name) {
    const fs::path home = env_or("HOME", "/");
    const fs::path data = env_or("XDG_DATA_HOME", home / ".local/share");
    const fs::path config = env_or("XDG_CONFIG_HOME", home / ".config");
    const fs::path cache = env_or("XDG_CACHE_HOME", home / ".cache");
    const std::string& id = app.context().config.identifier;
    const std::map<std::string, fs::path> known = {
        {"home", home},
        {"data", data},
        {"localData", data},
        {"config", config},
        {"cache", cache},
        {"temp", fs::temp_directory_path()},
        {"appData", data / id},
        {"appLocalData", data / id},
        {"appConfig", config / id},
        {"appCache", cache / id},
        {"document", home / "Documents"},
        {"download", home / "Downloads"},
        {"desktop", home / "Desktop"},
        {"picture", home / "Pictures"},
    };
    auto it = known.find(name);
    return it == known.end() ? std::nullopt : std::optional(it->second);
}

// One entry that is not a string refuses the entire list, so no part is silently skipped. An empty
// array is accepted.
std::optional<std::vector<std::string>> paths_arg(const CommandCall& call) {
    const auto* args = std::get_if<nlohmann::json>(&call.args);
    if (args == nullptr || !args->is_object() || !args->contains("paths") ||
        !(*args)["paths"].is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& p : (*args)["paths"]) {
        if (!p.is_string()) {
            return std::nullopt;
        }
        paths.push_back(p.get<std::string>());
    }
    return paths;
}

}  // namespace

void PathModule::handle(const AppHandle& app, std::string_view command, CommandCall call,
                        const acl::Scope& scope) {
    const auto answer = [&](const nlohmann::json& value) {
        call.responder.resolve(json_text(value));
    };
    if (command == "join" || command == "resolve") {
        auto paths = paths_arg(call);
        if (!paths) {
            return reject_argument(call, "paths", "a list of strings");
        }
        // From an empty start, "a" and "../b" join to "a/../b", which normalises to "b"; `resolve`
        // run in /w gives "/w/b".
        fs::path joined = command == "resolve" ? fs::current_path() : fs::path();
        for (const std::string& p : *paths) {
            // An absolute part replaces what was joined before it: "/a" then "/b" gives "/b".
            joined /= p;
        }
        return answer(joined.lexically_normal().string());
    }
    if (command == "resolve_directory") {
        auto name = string_arg(call, "directory");
        auto dir = name ? directory(app, *name) : std::nullopt;
        if (!dir) {
            return reject_argument(call, "directory", "a known directory name");
        }
        // A missing `path` counts as empty, and appending an empty path adds a trailing slash:
        // /home/u becomes /home/u/.
        return answer((*dir / string_arg(call, "path").value_or("")).lexically_normal().string());
    }
    auto path = string_arg(call, "path");
    if (!path) {
        // Only the commands that need `path` are refused for lacking it; other names must still
        // reach the base class.
        if (command == "normalize" || command == "dirname" || command == "extname" ||
            command == "basename" || command == "is_absolute") {
            return reject_argument(call, "path", "a string");
        }
        return Extension::handle(app, command, std::move(call), scope);
    }
    const fs::path p(*path);
    if (command == "normalize") {
        answer(p.lexically_normal().string());
    } else if (command == "dirname") {
        answer(p.parent_path().string());
    } else if (command == "extname") {
        // The extension includes its dot, so "a.tar.gz" yields ".gz" and answers "gz". The empty
        // case is split off because substr(1) throws on an empty string.
        answer(p.extension().empty() ? std::string() : p.extension().string().substr(1));
    } else if (command == "basename") {
        std::string base = p.filename().string();
        // The suffix is cut exactly as given: "a.txt" with ".txt" leaves "a", with "txt" it leaves
        // "a.".
        if (auto ext = string_arg(call, "ext"); ext && base.ends_with(*ext)) {
            base.resize(base.size() - ext->size());
        }
        answer(base);
    } else if (command == "is_absolute") {
        answer(p.is_absolute());
    } else {
        Extension::handle(app, command, std::move(call), scope);
    }
}

}  // namespace fw::modules
