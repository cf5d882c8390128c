#include "exit_path.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop_state.hpp"

namespace tessary::desktop {
namespace net = boost::asio;

namespace {
constexpr auto running = static_cast<std::uint8_t>(Lifecycle::Running);
constexpr auto shutting_down = static_cast<std::uint8_t>(Lifecycle::ShuttingDown);
constexpr auto exiting = static_cast<std::uint8_t>(Lifecycle::Exiting);
}  // namespace

ExitPath::ExitPath(std::atomic<std::uint8_t>& lifecycle, net::any_io_executor runtime, Hooks hooks)
    : lifecycle_(lifecycle), runtime_(std::move(runtime)), hooks_(std::move(hooks)) {}

void ExitPath::request_shutdown() {
  std::uint8_t expected = running;
  // The exchange lets at most one shutdown task ever start.
  if (!lifecycle_.compare_exchange_strong(expected, shutting_down, std::memory_order_acq_rel)) return;
  net::co_spawn(
      runtime_,
      [this]() -> net::awaitable<void> {
        try {
          co_await hooks_.shutdown_registry();
        } catch (...) {
          // A failing shutdown must not keep the program alive.
        }
        lifecycle_.store(exiting, std::memory_order_release);
        hooks_.ask_exit();
      },
      net::detached);
}

void ExitPath::exit_requested() {
  if (lifecycle_.load(std::memory_order_acquire) == exiting) {
    hooks_.quit_loop();
  } else {
    request_shutdown();
  }
}

void ExitPath::loop_ended() {
  try {
    net::co_spawn(runtime_, hooks_.shutdown_registry(), net::use_future).get();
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
