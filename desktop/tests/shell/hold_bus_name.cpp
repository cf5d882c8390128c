// Test helper: owns a name on the session bus without being an application there, prints
// "held" once the name is its own, and keeps it until it is killed.
#include <gio/gio.h>

#include <cstdio>

namespace {

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("held\n");
  std::fflush(stdout);
}

// Refused, or the bus went away: the test's bus session is over either way.
void on_lost(GDBusConnection*, const gchar*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_bus_name NAME\n");
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, argv[1], G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, on_acquired,
                 on_lost, loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}
