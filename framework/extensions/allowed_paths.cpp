/*
 * Keeps one process-wide set of absolute, normalized path strings behind a mutex; adding
 * normalizes a path, while a lookup refuses one that normalizing would change.
 */
#include "framework/extensions/allowed_paths.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace fw::extensions::allowed_paths {
namespace {

std::mutex mutex;
std::set<std::string> paths;

std::optional<std::filesystem::path> absolute(std::string_view path) {
    std::error_code failed;
    auto result = std::filesystem::absolute(std::filesystem::path(path), failed);
    return failed ? std::nullopt : std::optional(std::move(result));
}

}  // namespace

void add(std::string_view path) {
    if (auto full = absolute(path)) {
        std::lock_guard lock(mutex);
        paths.insert(full->lexically_normal().string());
    }
}

bool contains(std::string_view path) {
    auto full = absolute(path);
    // With /home/u as the working directory, "a.txt" becomes /home/u/a.txt and can match, while
    // "x/../a.txt" is refused.
    if (!full || full->string() != full->lexically_normal().string()) {
        return false;
    }
    std::lock_guard lock(mutex);
    return paths.contains(full->string());
}

}  // namespace fw::extensions::allowed_paths
