// The keyboard's ways out: Ctrl+W closes the window and Ctrl+Q quits, each as the close
// button or a quit request would, so both take the orderly exit.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tessary::desktop {

struct ExitShortcuts {
  std::function<void()> close;  // what a close request of the window does
  std::function<void()> quit;   // what a quit request does
};

// `window` must belong to `app`; `shortcuts` must outlive both.
void add_exit_shortcuts(GtkApplication* app, GtkWindow* window, const ExitShortcuts& shortcuts);

}  // namespace tessary::desktop
