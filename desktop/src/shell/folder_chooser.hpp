// The system folder chooser, attached to a window, answering through a callback.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace tessary::desktop {

// The chosen folder's path, or nothing when the user dismissed the chooser.
using FolderChosen = std::function<void(std::optional<std::string> path)>;

// Main thread. Shows a modal folder chooser over `parent` and returns at once; `done` runs on
// the main thread when it closes. When the chooser cannot be shown `done` is destroyed unrun.
void show_folder_chooser(GtkWindow* parent, const char* title, FolderChosen done);

}  // namespace tessary::desktop
