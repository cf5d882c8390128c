/*
 * Shows the native folder dialog without blocking and reports the outcome later through a
 * callback, which travels on the heap as signal data from the showing function to the response
 * handler.
 */
#include "folder_chooser.hpp"

#include <memory>

namespace tessary::desktop {
namespace {

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the callback allocated in show_folder_chooser, so it is freed on return; a second
  // response would find it gone.
  std::unique_ptr<FolderChosen> done(static_cast<FolderChosen*>(data));
  std::optional<std::string> path;
  // Escape answers "delete event", not "cancel": everything but accept is a dismissal.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); file != nullptr) {
      path = file;
      g_free(file);
    }
  }
  // Drops the reference held since the dialog was created; `path` is a copy and survives it.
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
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new FolderChosen(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tessary::desktop
