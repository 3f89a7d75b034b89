/*
 * Assembles the application context from constants in the code and data linked into the program.
 * build_context first goes through what can fail, namely the version, the development address and
 * the capability, and returns the first error; only then does it fill in the context, so a caller
 * never gets a half-built one.
 */
#include "context.hpp"

#include <string>

#include "framework/permissions/catalogue.hpp"

// The end symbol marks the place just past the last icon byte, so the distance between the two
// addresses is the icon's size.
extern "C" const unsigned char velmora_window_icon[];
extern "C" const unsigned char velmora_window_icon_end[];
// Must end in a zero byte, since the JSON parser is given only the pointer and finds the length
// from it.
extern "C" const char velmora_capability[];

namespace velmora {
namespace {

// Ten directives; the framework adds the script hashes to script-src when it serves a page.
const std::string policy = std::string(
                               "default-src 'self'; "
                               "script-src 'self' 'wasm-unsafe-eval' blob:; "
                               "worker-src 'self' blob:; "
                               "style-src 'self' 'unsafe-inline'; "
                               "img-src 'self' data: blob:; "
                               "font-src 'self' data:; "
                               "connect-src 'self' ipc: ") +
                           std::string(fw::ipc_origin) +
                           " ws: wss: http: https:; "
                           "object-src 'none'; "
                           "frame-ancestors 'none'; "
                           "base-uri 'self'";

// Parsed when build_context runs, so a malformed text here still compiles and shows up as an error
// result.
constexpr const char* version = "0.1.0";
constexpr const char* dev_url = "http://localhost:5173";

fw::WindowConfig main_window() {
    fw::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = "Velmora";
    window.width = 1280;
    window.height = 800;
    window.min_width = 800;
    window.min_height = 600;
    // Drops reach the page as ordinary HTML drag-and-drop events.
    window.drag_drop_enabled = false;
    window.title_bar_style = fw::TitleBarStyle::overlay;
    window.hidden_title = true;
    return window;
}

// The development address must be an http URL with a host, like the ones a dev server prints.
bool valid_dev_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    return url.starts_with(scheme) && url.size() > scheme.size() &&
           url.find_first_of(" \t\n") == std::string_view::npos;
}

}  // namespace

fw::result<fw::Context> build_context(const fw::AssetTable& assets) {
    auto parsed_version = fw::parse_semver(version);
    if (!parsed_version) {
        return parsed_version.err();
    }
    if (!valid_dev_url(dev_url)) {
        return fw::error{std::string("invalid development URL: ") + dev_url};
    }
    // With exceptions turned off, malformed JSON yields a discarded value instead of a throw, and
    // resolve is handed that value.
    auto capability = nlohmann::json::parse(velmora_capability, nullptr, false);
    auto authority = fw::acl::resolve(capability, fw::acl::catalogue());
    if (!authority) {
        return authority.err();
    }
    fw::Context context;
    context.config.product_name = "Velmora";
    context.config.version = version;
    context.config.identifier = "com.brennickton.velmoraapp";
    context.config.windows = {main_window()};
    // `policy` is built during static initialization, so build_context must not be called from
    // another file's static initializer, where the string might not exist yet.
    context.config.security.csp = policy;
    context.config.build = {"../web/dist", dev_url};
    context.config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                   "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};
    // Only the address is kept, so the asset table must outlive the context.
    context.assets = &assets;
    context.default_window_icon = {
        {velmora_window_icon,
         static_cast<std::size_t>(velmora_window_icon_end - velmora_window_icon)},
        32,
        32};
    // Takes the parsed version, while the config above keeps its text. parsed_version is moved
    // from here and must not be used further down.
    context.package_info = {"Velmora", std::move(parsed_version).value(), "",
                            "Velmora app shell (desktop and mobile)", "velmora"};
    context.authority = std::move(authority).value();
    return context;
}

}  // namespace velmora
