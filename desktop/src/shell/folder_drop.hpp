// Folders dropped on the window from a file manager (a text/uri-list of file URIs). Drags that
// start inside the page, such as text into a field, stay the web view's own.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tessary::desktop {

struct DroppedFolders {
  std::vector<std::string> folders;  // local folders, in the dropped order
  std::size_t ignored = 0;           // the other items: not local, not a folder, not UTF-8
};

// Classifies the URIs of one drop and hands the result to `done` on the main context. A file
// URI counts as local with no host, "localhost" or this machine's name. Whether a path is a
// folder is asked on a GIO worker thread, since a stalled network mount may keep the answer
// back for any time; once `cancellable` (may be null) is cancelled, `done` is never called.
void classify_dropped(std::vector<std::string> uris, GCancellable* cancellable,
                      std::function<void(DroppedFolders)> done);

// The page's news of one drop: {"type":"dropped","folders":[…],"ignored":N}.
std::string dropped_event(const DroppedFolders& dropped);

// The page's news that another program's drag has come over the window or left it (or been
// dropped): {"type":"dragOver","over":true|false}, so that it can show where to drop.
std::string drag_over_event(bool over);

// Makes `widget` take drops of URI lists from other programs and hand each one to `dropped`
// once classified, until the widget is destroyed; `hovering` hears when such a drag comes over
// the widget and when it leaves, once each. Both must outlive the widget.
void take_folder_drops(GtkWidget* widget, const std::function<void(DroppedFolders)>& dropped,
                       const std::function<void(bool)>& hovering);

}  // namespace tessary::desktop
