#include "main_window.hpp"

#include "asset_scheme.hpp"
#include "page_menu.hpp"

namespace tessary::desktop {
namespace {

// In GTK's logical pixels: the window opens at 1180 by 780, and the hint below asks that it not
// shrink under 760 by 560.
constexpr int default_width = 1180;
constexpr int default_height = 780;
constexpr int min_width = 760;
constexpr int min_height = 560;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& hooks = *static_cast<const MainWindowHooks*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without an address is refused without asking the hook.
      if (address != nullptr && hooks.may_navigate(address)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      // Other decisions, such as those on responses, stay with WebKit's default handling.
      return FALSE;
  }
}

// A script's window.open can reach this without any new-window decision; no window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<const MainWindowHooks*>(data)->close_requested();
  // TRUE keeps GTK's default handler from destroying the window, so closing is left to the hook.
  return TRUE;
}

// The page names the window ("Tessary — 2 个预览"); an empty title keeps the program's name.
void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr && *title != '\0' ? title : "Tessary");
}

}  // namespace

GtkWindow* open_main_window(GtkApplication* app, const MainWindowHooks& hooks) {
  // Ephemeral: the page keeps nothing on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  register_page_scheme(context, *hooks.assets);
  WebKitWebView* view = new_bridged_view(context, main_window_label, *hooks.commands);
  g_object_unref(context);  // the view holds it
  if (view == nullptr) return nullptr;
  // The page is a form and a table and needs no GPU compositing; drawn in software it looks
  // the same, paints sooner and its web process holds half the memory (bench/desktop.sh).
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_application_window_new(app);
  if (window == nullptr) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return nullptr;
  }
  gtk_widget_set_name(window, main_window_label);
  gtk_window_set_title(GTK_WINDOW(window), "Tessary");
  place_window(GTK_WINDOW(window), hooks.saved_place, default_width, default_height, min_width, min_height);

  auto* data = const_cast<MainWindowHooks*>(&hooks);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  use_page_menu(view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), window);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), data);
  take_folder_drops(GTK_WIDGET(view), hooks.folders_dropped, hooks.drag_over);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, page_address);
  gtk_widget_show_all(window);
  return GTK_WINDOW(window);
}

// Relies on the view being the window's direct child, as open_main_window adds it; a wrapper
// widget between them would break the cast.
WebKitWebView* main_view(GtkWindow* window) { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))); }

void raise_window(GtkWindow* window) {
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

}  // namespace tessary::desktop
