#include "app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <thread>

#include "exit_path.hpp"
#include "main_thread.hpp"
#include "main_window.hpp"
#include "runtime.hpp"

namespace tessary::desktop {
namespace {

// Everything the running program shares; it lives in run()'s frame until the loop has ended.
struct Program {
  explicit Program(GtkApplication* app, const PageAssets& assets)
      : gtk(app),
        exit(lifecycle, runtime.executor(),
             ExitPath::Hooks{
                 .shutdown_registry = []() -> boost::asio::awaitable<void> { co_return; },
                 .ask_exit = [this] { post_to_main([this] { exit.exit_requested(); }); },
                 .quit_loop = [this] { g_application_quit(G_APPLICATION(gtk)); },
             }),
        hooks{
            .assets = &assets,
            .commands = &commands,
            .may_navigate =
                [](const char* address) { return g_str_has_prefix(address, "tessary://localhost/"); },
            .close_requested = [this] { exit.request_shutdown(); },
        } {}

  GtkApplication* gtk;
  core::Runtime runtime;
  std::atomic<std::uint8_t> lifecycle{0};
  CommandHandler commands = [](std::string, std::string, CallerSnapshot, BridgeReply reply) {
    reply(BridgeAnswer{false, "unknown command"});
  };
  ExitPath exit;
  MainWindowHooks hooks;
  GtkWindow* window = nullptr;
  bool startup_failed = false;
};

// The first activation opens the window; every later one is a second launch handing over.
void on_activate(GApplication* app, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (program.window != nullptr) {
    raise_window(program.window);
    return;
  }
  if (program.startup_failed) return;
  program.window = open_main_window(program.gtk, program.hooks);
  if (program.window == nullptr) {
    program.startup_failed = true;
    g_application_quit(app);
  }
}

gboolean on_exit_signal(gpointer data) {
  static_cast<Program*>(data)->exit.exit_requested();
  return G_SOURCE_CONTINUE;
}

struct Ending {
  std::expected<int, std::string> status;
  std::optional<std::filesystem::path> restart;
};

Ending run_program(const PageAssets& assets) {
  GtkApplication* app = gtk_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS);
  if (app == nullptr) return {std::unexpected(startup_failure), std::nullopt};
  Ending ending{0, std::nullopt};
  {
    Program program(app, assets);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &program);
    const guint sigint = g_unix_signal_add(SIGINT, on_exit_signal, &program);
    const guint sigterm = g_unix_signal_add(SIGTERM, on_exit_signal, &program);

    // No arguments are passed on: a second launch's arguments are not used.
    g_application_run(G_APPLICATION(app), 0, nullptr);

    g_source_remove(sigint);
    g_source_remove(sigterm);
    program.exit.loop_ended();
    if (program.window != nullptr) gtk_widget_destroy(GTK_WIDGET(program.window));
    if (program.startup_failed) ending.status = std::unexpected(startup_failure);
    ending.restart = program.exit.restart_target();
  }
  g_object_unref(app);
  return ending;
}

}  // namespace

std::expected<int, std::string> run(const PageAssets& assets) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(startup_failure);
  Ending ending = run_program(assets);
  if (ending.restart && ending.status) {
    const std::string executable = ending.restart->string();
    char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    execv(executable.c_str(), argv);
    return 1;  // the new version could not be started
  }
  return ending.status;
}

}  // namespace tessary::desktop
