#include "folder_drop.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>

namespace tessary::desktop {
namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// Another program's drag that offers a URI list; a drag from inside the page has a source
// widget here.
bool foreign_uri_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
  }
  return false;
}

bool this_machine(const char* host) {
  return host == nullptr || *host == '\0' || std::string_view(host) == "localhost" ||
         std::string_view(host) == g_get_host_name();
}

std::optional<std::string> local_folder(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::optional<std::string> folder;
  // The page shows the path and sends it back as JSON text, which carries only UTF-8.
  if (path != nullptr && this_machine(host) && g_utf8_validate(path, -1, nullptr) &&
      g_file_test(path, G_FILE_TEST_IS_DIR))
    folder = path;
  g_free(path);
  g_free(host);
  return folder;
}

// Each handler below claims a foreign URI drag before the web view's own handler sees it.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!foreign_uri_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (foreign_uri_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!foreign_uri_drag(context)) return FALSE;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint time, gpointer dropped) {
  if (!foreign_uri_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  gtk_drag_finish(context, !uris.empty(), FALSE, time);
  if (!uris.empty())
    (*static_cast<const std::function<void(DroppedFolders)>*>(dropped))(classify_dropped(uris));
}

}  // namespace

DroppedFolders classify_dropped(const std::vector<std::string>& uris) {
  DroppedFolders classified;
  for (const auto& uri : uris) {
    if (auto folder = local_folder(uri)) {
      classified.folders.push_back(std::move(*folder));
    } else {
      ++classified.ignored;
    }
  }
  return classified;
}

std::string dropped_event(const DroppedFolders& dropped) {
  boost::json::array folders(dropped.folders.begin(), dropped.folders.end());
  return boost::json::serialize(boost::json::object{
      {"type", "dropped"}, {"folders", std::move(folders)}, {"ignored", dropped.ignored}});
}

void take_folder_drops(GtkWidget* widget, const std::function<void(DroppedFolders)>& dropped) {
  auto* data = const_cast<std::function<void(DroppedFolders)>*>(&dropped);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data_received), data);
}

}  // namespace tessary::desktop
