/*
 * Binds two keys to two callbacks through GTK's actions: each callback is wrapped in a named
 * action, and the accelerators refer to those actions by name.
 */
#include "exit_shortcuts.hpp"

namespace tessary::desktop {
namespace {

void run(GSimpleAction*, GVariant*, gpointer action) {
  (*static_cast<const std::function<void()>*>(action))();
}

void add_action(GActionMap* map, const char* name, const std::function<void()>& action) {
  GSimpleAction* simple = g_simple_action_new(name, nullptr);
  // The signal keeps only the callback's address, so the std::function must stay in place.
  g_signal_connect(simple, "activate", G_CALLBACK(run), const_cast<std::function<void()>*>(&action));
  g_action_map_add_action(map, G_ACTION(simple));
  g_object_unref(simple);
}

}  // namespace

void add_exit_shortcuts(GtkApplication* app, GtkWindow* window, const ExitShortcuts& shortcuts) {
  // Window actions are addressed with the prefix "win.", application actions with "app."; the
  // accelerator names below must match.
  add_action(G_ACTION_MAP(window), "close", shortcuts.close);
  add_action(G_ACTION_MAP(app), "quit", shortcuts.quit);
  const char* const close_keys[] = {"<Primary>w", nullptr};
  const char* const quit_keys[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app, "win.close", close_keys);
  gtk_application_set_accels_for_action(app, "app.quit", quit_keys);
}

}  // namespace tessary::desktop
