#include "clipboard_text.hpp"

#include <gtk/gtk.h>

namespace tessary::desktop {
namespace {

void provide(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto& text = *static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text.c_str(), static_cast<gint>(text.size()));
}

void forget(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

bool write_clipboard_text(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // Unlike set_text, this reports whether the clipboard could be taken; on failure the data
  // stays ours to free.
  auto* owned = new std::string(text);
  const bool taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide, forget, owned);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete owned;
    return false;
  }
  // Lets a clipboard manager keep the text after this process ends.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

}  // namespace tessary::desktop
