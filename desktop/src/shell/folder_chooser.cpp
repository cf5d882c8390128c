#include "folder_chooser.hpp"

#include <algorithm>
#include <memory>

namespace tessary::desktop {
namespace {

// The folder the chooser opens in: the last one chosen in this run, else the home folder
// (GTK's own start is an empty "Recent" view).
std::string& last_folder() {
  static std::string folder;
  return folder;
}

// Without a portal GTK shows the chooser as a dialog of its own, as large as it last was or
// larger than a small main window: fit it inside its parent, less a margin on each side.
void fit_to_parent(GtkWindow* parent) {
  if (parent == nullptr) return;
  int width = 0, height = 0;
  gtk_window_get_size(parent, &width, &height);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window) || gtk_window_get_transient_for(window) != parent) continue;
    gtk_window_resize(window, std::max(width - 64, 360), std::max(height - 64, 300));
  }
  g_list_free(windows);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderChosen> done(static_cast<FolderChosen*>(data));
  std::optional<std::string> path;
  // Escape answers "delete event", not "cancel": everything but accept is a dismissal.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); file != nullptr) {
      path = file;
      last_folder() = file;
      g_free(file);
    }
  }
  g_object_unref(dialog);
  (*done)(std::move(path));
}

}  // namespace

void show_folder_chooser(GtkWindow* parent, const char* title, FolderChosen done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (dialog == nullptr) return;
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  const std::string& start = last_folder().empty() ? std::string(g_get_home_dir()) : last_folder();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new FolderChosen(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  fit_to_parent(parent);
}

}  // namespace tessary::desktop
