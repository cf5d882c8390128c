// The orderly exit: every way the program ends passes through here, so that no preview
// outlives the process. Close requests, signals and the shell's own exit requests all become
// exit requests; the end of the loop is the safety net that stops what still runs.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace tessary::desktop {

struct DesktopState;

class ExitPath {
 public:
  struct Hooks {
    std::function<boost::asio::awaitable<void>()> shutdown_registry;
    std::function<void()> ask_exit;   // any thread: have the main thread call exit_requested()
    std::function<void()> quit_loop;  // main thread: end the event loop
  };

  // `state` must outlive the path; its lifecycle is the one this path moves.
  ExitPath(DesktopState& state, boost::asio::any_io_executor runtime, Hooks hooks);

  // Starts the shutdown unless one is under way, an update installs, or the end was reached;
  // returns at once.
  void request_shutdown();
  // Main thread: lets the loop end once the lifecycle is final, else starts the shutdown.
  void exit_requested();
  // Main thread, after the loop: begins the shutdown if none has begun, and stops every
  // preview still running before returning.
  void loop_ended();

  // Any thread: end the loop and then start `executable` in place of this process.
  void request_restart(std::filesystem::path executable);
  std::optional<std::filesystem::path> restart_target() const;

 private:
  DesktopState& state_;
  boost::asio::any_io_executor runtime_;
  Hooks hooks_;
  mutable std::mutex restart_mutex_;
  std::optional<std::filesystem::path> restart_;
};

}  // namespace tessary::desktop
