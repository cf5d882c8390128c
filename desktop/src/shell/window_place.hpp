// The main window's size and place: the last session's, or the default size centred, always
// inside the work area of the monitor it opens on (at any scale, a window larger than the
// screen would hide its bottom).
#pragma once

#include <gtk/gtk.h>

#include <boost/json/value.hpp>
#include <optional>

namespace tessary::desktop {

struct WindowPlace {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // absent where the display does not tell (Wayland): centred then
  std::optional<int> y;
  bool maximized = false;
};

// A monitor's work area, in the application's pixels.
struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// `saved` (or the default size, centred) shrunk to fit `area` and moved inside it.
WindowPlace fit_window(const std::optional<WindowPlace>& saved, int default_width, int default_height,
                       WorkArea area);

boost::json::value to_json(const WindowPlace& place);
// Absent for anything but an object of positive sizes; a missing position is no position.
std::optional<WindowPlace> window_place_from_json(const boost::json::value& value);

// Sizes and places `window` before it is shown; the minimum size shrinks too on a small screen.
void place_window(GtkWindow* window, const std::optional<WindowPlace>& saved, int default_width,
                  int default_height, int min_width, int min_height);

// Where the window is now, tracked from its configure and state events since place_window.
WindowPlace current_place(GtkWindow* window);

}  // namespace tessary::desktop
