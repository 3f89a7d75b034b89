/*
 * Turns the system's host name into a display name, with a fixed fallback when the call fails or
 * the name is unusable.
 */
#include "p2p/device_name.hpp"

#include <limits.h>
#include <unistd.h>

#include "framework/utf8.hpp"

namespace velmora {
namespace {

constexpr const char* fallback_name = "Velmora device";

}  // namespace

std::string device_name_from_host(std::string host) {
    if (fw::utf8_lossy(host) != host) {
        return fallback_name;
    }
    constexpr std::string_view suffix = ".local";
    // "mac.local.local" becomes "mac"; ".local" alone becomes empty and takes the fallback.
    while (host.ends_with(suffix)) {
        host.resize(host.size() - suffix.size());
    }
    if (host.empty() || host == "localhost") {
        return fallback_name;
    }
    return host;
}

std::string read_device_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so a cut-off name is still terminated.
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return fallback_name;
    }
    return device_name_from_host(buffer);
}

}  // namespace velmora
