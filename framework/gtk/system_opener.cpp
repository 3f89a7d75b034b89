#include "framework/gtk/system_opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "framework/gtk/ref_ptr.hpp"

namespace fw::gtk {
namespace {

using ErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;

result<> outcome(gboolean done, GError* failure) {
    ErrorPtr owned(failure, &g_error_free);
    if (done) {
        return {};
    }
    return error{owned ? owned->message : "the desktop could not open it"};
}

// A command line that runs `program` alone, whatever it holds: quoted as one word, with '%'
// written "%%" as desktop entries need. GIO appends the URI's field code itself.
std::string command_line(const std::string& program) {
    std::string escaped;
    for (char c : program) {
        escaped += c == '%' ? std::string("%%") : std::string(1, c);
    }
    gchar* quoted = g_shell_quote(escaped.c_str());
    std::string line(quoted);
    g_free(quoted);
    return line;
}

}  // namespace

result<> open_url(const std::string& url, const std::optional<std::string>& app) {
    GError* failure = nullptr;
    if (!app) {
        const gboolean done = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure);
        return outcome(done, failure);
    }
    // The page names one program; the URL reaches it as an argument, never through a shell.
    auto info = GObjectPtr<GAppInfo>::adopt(g_app_info_create_from_commandline(
        command_line(*app).c_str(), nullptr, G_APP_INFO_CREATE_SUPPORTS_URIS, &failure));
    if (!info) {
        return outcome(FALSE, failure);
    }
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    const gboolean done = g_app_info_launch_uris(info.get(), &uris, nullptr, &failure);
    return outcome(done, failure);
}

result<> reveal_item_in_dir(const std::string& path) {
    auto item = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    auto folder = GObjectPtr<GFile>::adopt(g_file_get_parent(item.get()));
    gchar* uri = g_file_get_uri(folder ? folder.get() : item.get());
    GError* failure = nullptr;
    const gboolean done = g_app_info_launch_default_for_uri(uri, nullptr, &failure);
    g_free(uri);
    return outcome(done, failure);
}

}  // namespace fw::gtk
