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

// Blocks: the folder test may wait for a network mount.
std::optional<std::string> local_folder(const std::string& uri) {
  gchar* host = nullptr;
  // Null for anything but a valid file URI. Both strings are allocated for this function, and
  // g_free accepts null, so the frees below fit every outcome.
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

// One drop on its way through a GIO worker thread, owned by its task.
struct Classification {
  std::vector<std::string> uris;
  std::function<void(DroppedFolders)> done;
  DroppedFolders result;
};

void classify_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<Classification*>(data);
  for (const auto& uri : job.uris) {
    if (auto folder = local_folder(uri)) {
      job.result.folders.push_back(std::move(*folder));
    } else {
      ++job.result.ignored;
    }
  }
  g_task_return_boolean(task, TRUE);
}

// Main context. A task whose cancellable was cancelled answers with an error: its drop is
// forgotten.
void on_classified(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  if (!g_task_propagate_boolean(task, nullptr)) return;
  auto& job = *static_cast<Classification*>(g_task_get_task_data(task));
  job.done(std::move(job.result));
}

// What the drop handlers need: the hooks, whether a drag is over the widget now, and the
// cancellable that the widget's end cancels.
struct DropTarget {
  const std::function<void(DroppedFolders)>* dropped;
  const std::function<void(bool)>* hovering;
  GCancellable* cancellable;
  bool over = false;
};

void set_over(DropTarget& target, bool over) {
  if (target.over == over) return;
  target.over = over;
  (*target.hovering)(over);
}

// Each handler below claims a foreign URI drag before the web view's own handler sees it.
// Motion comes many times a second; the page hears only the first.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer target) {
  if (!foreign_uri_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  set_over(*static_cast<DropTarget*>(target), true);
  return TRUE;
}

// GTK sends a leave before the drop too, so this also ends the hint of a drop.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer target) {
  if (!foreign_uri_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  set_over(*static_cast<DropTarget*>(target), false);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!foreign_uri_drag(context)) return FALSE;
  // The data comes later, through on_drag_data_received, which then has to finish the drag.
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                           guint, guint time, gpointer target) {
  if (!foreign_uri_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  gtk_drag_finish(context, !uris.empty(), FALSE, time);
  if (uris.empty()) return;
  const auto& drop = *static_cast<const DropTarget*>(target);
  classify_dropped(std::move(uris), drop.cancellable, *drop.dropped);
}

}  // namespace

void classify_dropped(std::vector<std::string> uris, GCancellable* cancellable,
                      std::function<void(DroppedFolders)> done) {
  GTask* task = g_task_new(nullptr, cancellable, on_classified, nullptr);
  g_task_set_task_data(task, new Classification{std::move(uris), std::move(done), {}},
                       [](gpointer job) { delete static_cast<Classification*>(job); });
  g_task_run_in_thread(task, classify_in_thread);
  g_object_unref(task);
}

std::string drag_over_event(bool over) {
  return boost::json::serialize(boost::json::object{{"type", "dragOver"}, {"over", over}});
}

std::string dropped_event(const DroppedFolders& dropped) {
  boost::json::array folders(dropped.folders.begin(), dropped.folders.end());
  return boost::json::serialize(boost::json::object{
      {"type", "dropped"}, {"folders", std::move(folders)}, {"ignored", dropped.ignored}});
}

void take_folder_drops(GtkWidget* widget, const std::function<void(DroppedFolders)>& dropped,
                       const std::function<void(bool)>& hovering) {
  auto* target = new DropTarget{&dropped, &hovering, g_cancellable_new()};
  // The handlers go when the widget is destroyed, and none runs after; the last one connected
  // owns the target, and a check still under way is cancelled then.
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), target);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), target);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect_data(
      widget, "drag-data-received", G_CALLBACK(on_drag_data_received), target,
      [](gpointer data, GClosure*) {
        auto* target = static_cast<DropTarget*>(data);
        g_cancellable_cancel(target->cancellable);
        g_object_unref(target->cancellable);
        delete target;
      },
      GConnectFlags{});
}

}  // namespace tessary::desktop
