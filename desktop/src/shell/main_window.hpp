// The one main window, labelled main_window_label: the page in a web view, its navigation lock
// and its close request.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "bridge.hpp"
#include "folder_drop.hpp"
#include "page_assets.hpp"
#include "trusted_page.hpp"
#include "window_place.hpp"

namespace tessary::desktop {

// Everything must outlive the window.
struct MainWindowHooks {
  const PageAssets* assets;
  const CommandHandler* commands;
  std::function<bool(const char* address)> may_navigate;  // asked for every navigation
  std::function<void()> close_requested;                  // the close itself is always prevented
  std::function<void(DroppedFolders)> folders_dropped;    // from another program onto the page
  std::function<void(bool)> drag_over;                    // such a drag came over the page, or left
  std::optional<WindowPlace> saved_place;                 // the last session's, if any
};

// The window, shown, loading the page; nullptr when it cannot be created.
GtkWindow* open_main_window(GtkApplication* app, const MainWindowHooks& hooks);

// The web view showing the page.
WebKitWebView* main_view(GtkWindow* window);

// Un-minimises, shows and focuses the window.
void raise_window(GtkWindow* window);

}  // namespace tessary::desktop
