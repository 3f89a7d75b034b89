// Takes the place of the desktop opener and the native dialogs in a test build: what would
// reach the desktop is written, one line each, to the file named by VELMORA_SEAM_LOG, and the
// file dialogs answer at once with VELMORA_SEAM_OPEN_PATH / VELMORA_SEAM_SAVE_PATH (cancelled
// when unset). Every function of system_opener.cpp and dialogs.cpp is here, so the linker
// takes neither of those objects from the framework library.
#include <cstdio>
#include <cstdlib>

#include "framework/gtk/dialogs.hpp"
#include "framework/gtk/system_opener.hpp"

namespace {

void log_line(const std::string& line) {
    if (const char* path = std::getenv("VELMORA_SEAM_LOG"); path != nullptr) {
        if (std::FILE* file = std::fopen(path, "a"); file != nullptr) {
            std::fputs((line + "\n").c_str(), file);
            std::fclose(file);
        }
    }
}

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

namespace fw::gtk {

result<> open_url(const std::string& url, const std::optional<std::string>& app) {
    log_line("open_url " + url + " " + app.value_or("-"));
    return {};
}

result<> reveal_item_in_dir(const std::string& path) {
    log_line("reveal " + path);
    return {};
}

void show_message(const MessageDialog& dialog, std::function<void()> done) {
    log_line("message " + dialog.message);
    done();
}

void choose_open(const FileDialog&, std::function<void(std::vector<std::string>)> done) {
    auto path = env("VELMORA_SEAM_OPEN_PATH");
    done(path ? std::vector<std::string>{*path} : std::vector<std::string>{});
}

void choose_save(const FileDialog&, std::function<void(std::optional<std::string>)> done) {
    done(env("VELMORA_SEAM_SAVE_PATH"));
}

}  // namespace fw::gtk
