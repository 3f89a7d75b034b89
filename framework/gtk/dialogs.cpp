/*
 * Shows message boxes and file choosers without blocking and passes the user's answer to a
 * callback. Each public function builds a dialog, connects a response handler that carries a heap
 * copy of `done`, shows the dialog and returns. When the user answers, the handler gathers the
 * result, calls `done` through deliver and then gets rid of the dialog. That order matters,
 * because the copy of `done` is freed along with the dialog's signal connection.
 */
#include "framework/gtk/dialogs.hpp"

#include <exception>
#include <filesystem>

#include "framework/gtk/backend_state.hpp"

namespace fw::gtk {
namespace {

using OpenDone = std::function<void(std::vector<std::string>)>;
using SaveDone = std::function<void(std::optional<std::string>)>;

// An unknown label gives null, and the dialog then opens without a parent.
GtkWindow* parent_window(const std::string& label) {
    for (const Window& window : backend_state().windows) {
        if (window.label == label) {
            return GTK_WINDOW(window.widget);
        }
    }
    return nullptr;
}

// Connects `handler` with `done` as its data, freed with the connection.
template <class Done>
void connect_response(gpointer dialog, GCallback handler, Done done) {
    // The notifier deletes the copy as the same Done type that was allocated here, and deliver
    // casts to it as well. A handler must therefore name the type its dialog was connected with.
    g_signal_connect_data(
        dialog, "response", handler, new Done(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, G_CONNECT_DEFAULT);
}

// Hands a dialog's answer on from a GTK signal, which no exception may leave.
template <class Done, class... Args>
void deliver(gpointer done, Args&&... answer) {
    // A std::exception from the callback is logged and goes no further, so the handler still
    // reaches the line that disposes of its dialog.
    try {
        (*static_cast<Done*>(done))(std::forward<Args>(answer)...);
    } catch (const std::exception& e) {
        g_warning("a dialog's answer was lost: %s", e.what());
    }
}

// The response code is ignored: the button, Escape and closing the window all count as done.
void on_message_response(GtkDialog* dialog, gint, gpointer done) {
    deliver<std::function<void()>>(done);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer done) {
    std::vector<std::string> paths;
    // Any other response, such as cancel, leaves the list empty.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* file = files; file != nullptr; file = file->next) {
            paths.emplace_back(static_cast<const char*>(file->data));
        }
        // The caller owns both the list and its strings. They were copied above, so both are freed
        // here.
        g_slist_free_full(files, g_free);
    }
    deliver<OpenDone>(done, std::move(paths));
    // Drops the reference that choose_open gave up after showing the dialog.
    g_object_unref(dialog);
}

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer done) {
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The name may be null even after an accept, when the choice has no local path; the answer
        // is then none, as for a cancel.
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = file;
            g_free(file);
        }
    }
    deliver<SaveDone>(done, std::move(path));
    g_object_unref(dialog);
}

// A folder is shown; a file's folder is shown and, when saving, its name proposed, else the
// file selected.
void preselect(GtkFileChooser* chooser, const std::string& default_path, bool save) {
    namespace fs = std::filesystem;
    // With an error code these calls report failure instead of throwing, and a path that cannot be
    // resolved just leaves the chooser at its own default.
    std::error_code failed;
    const fs::path path = fs::absolute(default_path, failed);
    if (default_path.empty() || failed) {
        return;
    }
    if (fs::is_directory(path, failed)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (save) {
        // The file need not exist yet: "/tmp/notes.txt" opens "/tmp" and proposes "notes.txt". The
        // name is set separately because selecting a file works for existing ones.
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

GObjectPtr<GtkFileChooserNative> file_chooser(const FileDialog& request,
                                              GtkFileChooserAction action) {
    // Null for the title or the button labels leaves the choice to GTK.
    auto dialog = GObjectPtr<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                    parent_window(request.window_label), action, nullptr, nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(dialog.get());
    for (const FileFilter& wanted : request.filters) {
        // A new filter has a floating reference, which the chooser takes over when the filter is
        // added, so nothing is released here.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions) {
            // "png" becomes "*.png". "*" is passed as it is, since "*.*" would hide names without
            // a dot.
            gtk_file_filter_add_pattern(filter,
                                        extension == "*" ? "*" : ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
    preselect(chooser, request.default_path, action == GTK_FILE_CHOOSER_ACTION_SAVE);
    return dialog;
}

}  // namespace

void show_message(const MessageDialog& request, std::function<void()> done) {
    const GtkMessageType type = request.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                : request.kind == MessageKind::error ? GTK_MESSAGE_ERROR
                                                                     : GTK_MESSAGE_INFO;
    // The message goes in as an argument of "%s", so a percent sign in it is not read as a format.
    // No stock buttons are requested, because the single button is added below with its own label.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_window(request.window_label),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // The underscore marks the letter after it as the keyboard mnemonic.
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          request.ok_label.empty() ? "_OK" : request.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    connect_response(dialog, G_CALLBACK(on_message_response), std::move(done));
    gtk_widget_show(dialog);
}

void choose_open(const FileDialog& request, OpenDone done) {
    auto dialog = file_chooser(request, request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog.get()), request.multiple);
    // Connected before the dialog is shown, so no response can be missed. Until the release below,
    // `dialog` still owns the chooser and would free it on an early exit.
    connect_response(dialog.get(), G_CALLBACK(on_open_response), std::move(done));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
    dialog.release();  // the response handler drops this reference
}

void choose_save(const FileDialog& request, SaveDone done) {
    // The save action also makes preselect propose a file name instead of selecting a file.
    auto dialog = file_chooser(request, GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog.get()), TRUE);
    connect_response(dialog.get(), G_CALLBACK(on_save_response), std::move(done));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog.get()));
    dialog.release();  // the response handler drops this reference
}

}  // namespace fw::gtk
