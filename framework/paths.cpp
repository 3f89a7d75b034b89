/*
 * Finds an application's data directory from the environment, with the user database as the second
 * source for the home directory.
 */
#include "framework/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace fw {
namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    // Reached when HOME is unset or empty; getpwuid returns null when it finds no entry.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

}  // namespace

std::filesystem::path app_data_dir(std::string_view identifier) {
    // Relative values are invalid by the XDG rules and ignored.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base = xdg != nullptr && std::filesystem::path(xdg).is_absolute()
                                     ? std::filesystem::path(xdg)
                                     : home_dir() / ".local" / "share";
    // With HOME=/home/u and no usable XDG value, "x" gives /home/u/.local/share/x.
    return base / identifier;
}

}  // namespace fw
