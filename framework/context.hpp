// The application context: everything the program knows about itself, fixed at build time and
// handed to the framework once before the application is built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/semver.hpp"

namespace fw {

enum class TitleBarStyle { visible, transparent, overlay };

struct WindowConfig {
    std::string label;
    std::string url;  // a path inside the embedded files
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool create = true;
    bool center = false;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool transparent = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool drag_drop_enabled = true;  // native file drop handling by the framework
    bool devtools = false;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;  // macOS only
    bool hidden_title = false;                               // macOS only
};

struct SecurityConfig {
    std::string csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::vector<std::string> capabilities;  // empty: every capability of the build applies
    bool with_global_object = false;
};

struct BuildConfig {
    std::string frontend_dist;  // relative to the configuration's folder
    std::string dev_url;
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

// Raw 8-bit RGBA pixels, row by row from the top.
struct RgbaImage {
    std::span<const unsigned char> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Context {
    Config config;
    const AssetTable* assets = nullptr;
    RgbaImage default_window_icon;
    std::optional<std::vector<unsigned char>> app_icon;
    PackageInfo package_info;
    acl::Authority authority;  // the permission tables
};

// The framework's command-call origin, which a page's connect-src must allow.
inline constexpr std::string_view ipc_origin = "ipc://localhost";

}  // namespace fw
