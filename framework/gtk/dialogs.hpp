// The native dialogs. These functions are all that dialogs.cpp holds, so a test build can put
// its own in their place. Each shows a modal dialog over the window `window_label` (when it
// exists) without blocking the loop, and calls `done` once, on the main thread, when the dialog
// closes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw::gtk {

enum class MessageKind { info, warning, error };

struct MessageDialog {
    std::string window_label;
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    std::string ok_label;  // empty: the toolkit's "OK"
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialog {
    std::string window_label;
    std::string title;
    std::string default_path;  // a folder, or a file whose folder and name are preselected
    std::vector<FileFilter> filters;
    bool multiple = false;   // open only
    bool directory = false;  // open only: choose folders
};

void show_message(const MessageDialog& dialog, std::function<void()> done);

// `done` receives the chosen paths: none when cancelled.
void choose_open(const FileDialog& dialog, std::function<void(std::vector<std::string>)> done);

// `done` receives the chosen path, or none when cancelled. Choosing an existing file asks first.
void choose_save(const FileDialog& dialog, std::function<void(std::optional<std::string>)> done);

}  // namespace fw::gtk
