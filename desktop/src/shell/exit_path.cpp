#include "exit_path.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop_state.hpp"

namespace tessary::desktop {
namespace asio = boost::asio;

ExitPath::ExitPath(DesktopState& state, asio::any_io_executor runtime, Hooks hooks)
    : state_(state), runtime_(std::move(runtime)), hooks_(std::move(hooks)) {}

void ExitPath::request_shutdown() {
  // The exchange lets at most one shutdown task ever start.
  if (!state_.begin_shutdown()) return;
  asio::co_spawn(
      runtime_,
      [this]() -> asio::awaitable<void> {
        try {
          co_await hooks_.shutdown_registry();
        } catch (...) {
          // A failing shutdown must not keep the program alive.
        }
        state_.mark_exiting();
        hooks_.ask_exit();
      },
      asio::detached);
}

void ExitPath::exit_requested() {
  if (state_.current_lifecycle() == Lifecycle::Exiting) {
    hooks_.quit_loop();
  } else {
    request_shutdown();
  }
}

void ExitPath::loop_ended() {
  // However the loop ended, the exit has begun by now: the commands refuse work and an update
  // transfer still running is abandoned.
  state_.begin_shutdown();
  try {
    asio::co_spawn(runtime_, hooks_.shutdown_registry(), asio::use_future).get();
  } catch (...) {
    // Nothing is left to report to; the process ends either way.
  }
}

void ExitPath::request_restart(std::filesystem::path executable) {
  {
    std::lock_guard lock(restart_mutex_);
    restart_ = std::move(executable);
  }
  hooks_.ask_exit();
}

std::optional<std::filesystem::path> ExitPath::restart_target() const {
  std::lock_guard lock(restart_mutex_);
  return restart_;
}

}  // namespace tessary::desktop
