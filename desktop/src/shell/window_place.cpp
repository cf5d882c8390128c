/*
 * Opens a window at a remembered or default size and position, then tracks it so that the result
 * can be stored again. Stored JSON is checked by window_place_from_json; place_window then picks a
 * monitor, fits the place to its work area and applies it. From there a WindowPlace attached to
 * the window is the shared state: the two event handlers update it and current_place copies it out
 * for to_json. place_window must therefore run before current_place has anything to report.
 */
#include "window_place.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <boost/json/object.hpp>

namespace tessary::desktop {
namespace {

constexpr const char* place_key = "tessary-window-place";

// Accepts integers only, so 800.0 counts as absent. The range limit keeps later sums such as x +
// width / 2 far from int overflow.
std::optional<int> json_int(const boost::json::object& object, const char* key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_int64()) return std::nullopt;
  const auto n = value->as_int64();
  if (n < -100000 || n > 100000) return std::nullopt;
  return static_cast<int>(n);
}

// The monitor the window will open on: the one at its saved place, else the primary one.
WorkArea work_area_for(GtkWindow* window, const std::optional<WindowPlace>& saved) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = nullptr;
  // Tests a point at the middle of the window's top edge, 16 pixels down, not its corner: x 1900
  // with width 800 gives 2300, which lies on the second of two side-by-side 1920-pixel monitors.
  if (saved && saved->x && saved->y)
    monitor = gdk_display_get_monitor_at_point(display, *saved->x + saved->width / 2, *saved->y + 16);
  // GDK may report no primary monitor, hence the further fallback to the first one.
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {0, 0, 1 << 15, 1 << 15};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer) {
  auto* place = static_cast<WindowPlace*>(g_object_get_data(G_OBJECT(widget), place_key));
  GtkWindow* window = GTK_WINDOW(widget);
  // A maximized window's own size is the one to come back to.
  if (place == nullptr || gtk_window_is_maximized(window)) return FALSE;
  gtk_window_get_size(window, &place->width, &place->height);
  // Only X11 reports global positions; elsewhere x and y keep the values place_window stored.
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    place->x = x;
    place->y = y;
  }
  // FALSE lets GTK's own handling of the event go on.
  return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  if (auto* place = static_cast<WindowPlace*>(g_object_get_data(G_OBJECT(widget), place_key)))
    place->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

}  // namespace

WindowPlace fit_window(const std::optional<WindowPlace>& saved, int default_width, int default_height,
                       WorkArea area) {
  WindowPlace place;
  if (saved) {
    place = *saved;
  } else {
    place.width = default_width;
    place.height = default_height;
  }
  // The inner max keeps the upper bound at 1 or more, since std::clamp needs ordered bounds even
  // for an empty area.
  place.width = std::clamp(place.width, 1, std::max(area.width, 1));
  place.height = std::clamp(place.height, 1, std::max(area.height, 1));
  if (place.x && place.y) {
    // Uses the width already shrunk above, so the right edge fits too: in an area from 0 to 1920,
    // a window 800 wide saved at 1500 moves to 1120.
    place.x = std::clamp(*place.x, area.x, area.x + area.width - place.width);
    place.y = std::clamp(*place.y, area.y, area.y + area.height - place.height);
  } else {
    // Half a position is useless, so one coordinate alone is dropped and the window gets centred.
    place.x.reset();
    place.y.reset();
  }
  return place;
}

boost::json::value to_json(const WindowPlace& place) {
  boost::json::object out;
  out["width"] = place.width;
  out["height"] = place.height;
  if (place.x && place.y) {
    out["x"] = *place.x;
    out["y"] = *place.y;
  }
  out["maximized"] = place.maximized;
  return out;
}

std::optional<WindowPlace> window_place_from_json(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& object = value.as_object();
  const auto width = json_int(object, "width"), height = json_int(object, "height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowPlace place;
  place.width = *width;
  place.height = *height;
  const auto x = json_int(object, "x"), y = json_int(object, "y");
  if (x && y) {
    place.x = x;
    place.y = y;
  }
  // A missing or non-boolean flag means not maximized; it does not invalidate the size.
  const boost::json::value* maximized = object.if_contains("maximized");
  place.maximized = maximized != nullptr && maximized->is_bool() && maximized->as_bool();
  return place;
}

void place_window(GtkWindow* window, const std::optional<WindowPlace>& saved, int default_width,
                  int default_height, int min_width, int min_height) {
  const WorkArea area = work_area_for(window, saved);
  const WindowPlace place = fit_window(saved, default_width, default_height, area);
  GdkGeometry geometry{};
  // A minimum above the fitted size would force the window larger again: minimum 900 with a fitted
  // width of 700 becomes 700.
  geometry.min_width = std::min(min_width, place.width);
  geometry.min_height = std::min(min_height, place.height);
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(window, place.width, place.height);
  if (place.x && place.y) {
    gtk_window_move(window, *place.x, *place.y);
  } else {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  if (place.maximized) gtk_window_maximize(window);
  auto* tracked = new WindowPlace(place);
  tracked->maximized = false;  // set by the state event once the window manager has done it
  // The window owns the tracked place and deletes it when it is destroyed or the key is set again.
  g_object_set_data_full(G_OBJECT(window), place_key, tracked,
                         [](gpointer data) { delete static_cast<WindowPlace*>(data); });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), nullptr);
}

// Without a tracked place the result has zero sizes, which window_place_from_json rejects when
// read back.
WindowPlace current_place(GtkWindow* window) {
  const auto* place = static_cast<const WindowPlace*>(g_object_get_data(G_OBJECT(window), place_key));
  return place != nullptr ? *place : WindowPlace{};
}

}  // namespace tessary::desktop
