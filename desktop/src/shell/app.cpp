#include "app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state.hpp"
#include "dispatch.hpp"
#include "exit_path.hpp"
#include "exit_shortcuts.hpp"
#include "launch_folders.hpp"
#include "main_thread.hpp"
#include "main_window.hpp"
#include "own_environment.hpp"
#include "page_events.hpp"
#include "recent_folders.hpp"
#include "shell_facilities.hpp"
#include "state_file.hpp"
#include "tessary/core/runtime.hpp"
#include "trusted_page.hpp"
#include "update_steps.hpp"
#include "updater_settings.hpp"

namespace tessary::desktop {
namespace {

std::optional<WindowPlace> saved_place(const std::optional<std::filesystem::path>& file) {
  if (!file) return std::nullopt;
  const auto state = read_state_file(*file);
  const boost::json::value* window = state.if_contains("window");
  return window != nullptr ? window_place_from_json(*window) : std::nullopt;
}

const char* set_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Why GTK found no display, which is nearly always the environment the program was given.
std::string display_failure() {
  const char* wayland = set_variable("WAYLAND_DISPLAY");
  const char* x11 = set_variable("DISPLAY");
  if (wayland == nullptr && x11 == nullptr)
    return std::string(startup_failure_prefix) + "没有可用的显示，请设置 DISPLAY 或 WAYLAND_DISPLAY。";
  std::string tried;
  if (wayland != nullptr) tried += std::string("WAYLAND_DISPLAY=") + wayland;
  if (x11 != nullptr) tried += std::string(tried.empty() ? "" : "、") + "DISPLAY=" + x11;
  return std::string(startup_failure_prefix) + "无法连接到显示（" + tried + "），请检查这些设置。";
}

// Everything the running program shares; it lives in run()'s frame until the loop has ended.
struct Program {
  Program(GtkApplication* app, const PageAssets& assets, const UpdaterSettings& settings)
      : gtk(app),
        state_file(state_file_path(std::getenv("XDG_STATE_HOME"), g_get_home_dir())),
        updater(state, *runtime, settings,
                [this](const std::filesystem::path& executable) { exit.request_restart(executable); }),
        commands{state, *runtime,
                 Facilities{.dialog = dialog, .opener = opener, .clipboard = clipboard, .updates = &updater}},
        exit(state, runtime->executor(),
             ExitPath::Hooks{
                 .shutdown_registry = [this] { return state.manager.shutdown(); },
                 .ask_exit = [this] { post_to_main([this] { exit.exit_requested(); }); },
                 .quit_loop = [this] { g_application_quit(G_APPLICATION(gtk)); },
             }),
        hooks{
            .assets = &assets,
            .commands = &bridge,
            .may_navigate = [](const char* address) { return trusted_page(main_window_label, address); },
            .close_requested = [this] { exit.request_shutdown(); },
            .folders_dropped = [this](DroppedFolders dropped) { page_events.send(dropped_event(dropped)); },
            .drag_over = [this](bool over) { page_events.send(drag_over_event(over)); },
            .saved_place = saved_place(state_file),
        },
        shortcuts{
            .close = [this] { exit.request_shutdown(); },
            .quit = [this] { exit.exit_requested(); },
        } {}

  // Every task on the runtime may use any member below, so the runtime ends first: its threads
  // are joined (a transfer still running sees the exit and gives up) and its pending work is
  // dropped while all of them still live.
  ~Program() { runtime.reset(); }

  GtkApplication* gtk;
  std::optional<std::filesystem::path> state_file;
  std::optional<core::Runtime> runtime{std::in_place};
  DesktopState state{*runtime};
  GtkWindow* window = nullptr;
  ChooserDialog dialog{window};
  DefaultHandlerOpener opener;
  SystemClipboard clipboard;
  Updater updater;
  CommandContext commands;
  CommandHandler bridge = [this](std::string name, std::string args, std::shared_ptr<const Caller> caller,
                                 BridgeReply reply) {
    dispatch(commands, name, args, std::move(caller), std::move(reply));
  };
  ExitPath exit;
  MainWindowHooks hooks;
  ExitShortcuts shortcuts;
  PageEvents page_events;
  bool startup_failed = false;
  // The recent folders of the last run, unchecked, and whether the check has put them in
  // state.recent yet.
  std::vector<std::string> saved_folders;
  std::atomic<bool> saved_folders_adopted{false};
};

// The last run's recent folders, those still on disk, join the list once a pool thread has
// looked: the window does not wait for a stalled mount.
void adopt_saved_folders(Program& program) {
  if (!program.state_file) return;
  const auto state = read_state_file(*program.state_file);
  program.saved_folders = recent_folders_from_json(state.if_contains("recentFolders"));
  boost::asio::post(program.runtime->blocking(), [&program, saved = program.saved_folders] {
    program.state.recent.adopt_saved(still_present(saved));
    program.saved_folders_adopted.store(true, std::memory_order_release);
  });
}

// Written on close beside the window's place. A check still running then keeps the last run's
// list as it was rather than losing it.
void save_recent_folders(Program& program) {
  if (!program.state_file) return;
  if (!program.saved_folders_adopted.load(std::memory_order_acquire))
    program.state.recent.adopt_saved(program.saved_folders);
  write_state_key(*program.state_file, "recentFolders", recent_folders_to_json(program.state.recent.list()));
}

// The start-up hook: the main window. The update state has the version from its construction.
bool start_up(Program& program) {
  gtk_window_set_default_icon_name(application_id);  // the installed icon carries this name
  program.window = open_main_window(program.gtk, program.hooks);
  if (program.window == nullptr) return false;
  adopt_saved_folders(program);
  program.page_events.attach(main_view(program.window));
  add_exit_shortcuts(program.gtk, program.window, program.shortcuts);
  return true;
}

// The first activation starts the program; every later one is a second launch handing over.
// False when the program could not start.
bool activate(Program& program) {
  if (program.window != nullptr) {
    raise_window(program.window);
  } else if (!program.startup_failed && !start_up(program)) {
    program.startup_failed = true;
    g_application_quit(G_APPLICATION(program.gtk));
  }
  return program.window != nullptr;
}

void on_activate(GApplication*, gpointer data) { activate(*static_cast<Program*>(data)); }

// A launch with folders, this one or a later one: the window as on any launch, then a
// preview of each folder.
void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  if (!activate(program)) return;
  std::vector<std::string> folders;
  for (gint i = 0; i < count; ++i) {
    // Anything else on the bus may ask for an open too: only local paths are taken.
    if (gchar* path = g_file_get_path(files[i])) {
      folders.emplace_back(path);
      g_free(path);
    }
  }
  start_launch_folders(program.commands, folders, program.page_events);
}

gboolean on_exit_signal(gpointer data) {
  static_cast<Program*>(data)->exit.exit_requested();
  return G_SOURCE_CONTINUE;
}

struct Ending {
  std::expected<int, std::string> status;
  std::optional<std::filesystem::path> restart;
};

Ending run_program(const PageAssets& assets, const UpdaterSettings& updater,
                   const std::vector<std::string>& folders) {
  GtkApplication* app = gtk_application_new(application_id, G_APPLICATION_HANDLES_OPEN);
  if (app == nullptr) return {std::unexpected(startup_failure), std::nullopt};
  Ending ending{0, std::nullopt};
  {
    Program program(app, assets, updater);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), &program);
    g_signal_connect(app, "open", G_CALLBACK(on_open), &program);
    const guint sigint = g_unix_signal_add(SIGINT, on_exit_signal, &program);
    const guint sigterm = g_unix_signal_add(SIGTERM, on_exit_signal, &program);

    // A refused single-instance registration is a failed start. Registered here, not inside
    // g_application_run, which would print GLib's own message about it.
    const bool registered = g_application_register(G_APPLICATION(app), nullptr, nullptr);
    // Only the folders, already checked, absolute and link-free, reach GApplication: with any, the launch
    // is an open (handed to the running program when there is one), else an activation.
    std::vector<char*> arguments{const_cast<char*>(application_id)};
    for (const auto& folder : folders) arguments.push_back(const_cast<char*>(folder.c_str()));
    arguments.push_back(nullptr);
    if (!registered ||
        g_application_run(G_APPLICATION(app), static_cast<int>(arguments.size() - 1), arguments.data()) != 0)
      program.startup_failed = true;

    g_source_remove(sigint);
    g_source_remove(sigterm);
    program.exit.loop_ended();
    if (program.window != nullptr) {
      if (program.state_file)
        write_state_key(*program.state_file, "window", to_json(current_place(program.window)));
      save_recent_folders(program);
      gtk_widget_destroy(GTK_WIDGET(program.window));
    }
    if (program.startup_failed) ending.status = std::unexpected(startup_failure);
    ending.restart = program.exit.restart_target();
  }
  g_object_unref(app);
  return ending;
}

}  // namespace

std::expected<int, std::string> run(const PageAssets& assets, const UpdaterSettings& updater,
                                    const std::vector<std::string>& folders) {
  adopt_own_environment();
  // GTK names the window after the program: the Wayland app id and the X11 class, by which
  // docks find the desktop entry and its icon, must be the application id.
  g_set_prgname(application_id);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_failure());
  Ending ending = run_program(assets, updater, folders);
  if (ending.restart && ending.status) {
    const std::string executable = ending.restart->string();
    char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    char** environment = user_environment();  // the new version makes its own settings
    execve(executable.c_str(), argv, environment);
    g_strfreev(environment);
    return 1;  // the new version could not be started
  }
  return ending.status;
}

int run_main(const PageAssets& assets, const std::vector<std::string>& folders) {
  core::raise_descriptor_limit();
  const auto status = run(assets, compiled_updater_settings(), folders);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return *status;
}

}  // namespace tessary::desktop
