// The application's one shared state, created before the main window and alive until the
// process ends; every command, hook and background task reaches this same instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app_version.hpp"
#include "recent_folders.hpp"
#include "tessary/core/async_primitives.hpp"
#include "tessary/core/preview_manager.hpp"
#include "update_state.hpp"

namespace tessary::core {
class Runtime;
}

namespace tessary::desktop {

// Written only by compare-and-exchange or release stores, read with acquire loads.
enum class Lifecycle : std::uint8_t { Running = 0, ShuttingDown = 1, Updating = 2, Exiting = 3 };

struct DesktopState {
  // `version` is the one the update state reports and checks against: the program's own,
  // unless a test needs a fixed one below the release it publishes.
  explicit DesktopState(core::Runtime& runtime, std::string version = std::string(commands::app_version()));

  core::PreviewManager manager;
  core::AsyncSemaphore picker{1};  // held while the folder chooser is open
  core::AsyncRwLock update_lock;   // read: preview start, open chooser; write: update install
  UpdateState update;
  RecentFolders recent;  // what the add dialog offers again
  std::atomic<std::uint8_t> lifecycle{static_cast<std::uint8_t>(Lifecycle::Running)};

  Lifecycle current_lifecycle() const noexcept {
    return static_cast<Lifecycle>(lifecycle.load(std::memory_order_acquire));
  }
  // ShuttingDown or Exiting: the commands refuse work.
  bool exiting() const noexcept {
    const Lifecycle now = current_lifecycle();
    return now == Lifecycle::ShuttingDown || now == Lifecycle::Exiting;
  }

  // The only changes there are. Each compare-and-exchange is false when `lifecycle` was not
  // in the state it starts from, and then changes nothing.
  bool begin_shutdown() noexcept { return change(Lifecycle::Running, Lifecycle::ShuttingDown); }
  bool begin_update() noexcept { return change(Lifecycle::Running, Lifecycle::Updating); }
  bool abandon_update() noexcept { return change(Lifecycle::Updating, Lifecycle::Running); }
  // Final: after the registry has shut down, or after a successful install.
  void mark_exiting() noexcept {
    lifecycle.store(static_cast<std::uint8_t>(Lifecycle::Exiting), std::memory_order_release);
  }

 private:
  bool change(Lifecycle from, Lifecycle to) noexcept {
    auto expected = static_cast<std::uint8_t>(from);
    return lifecycle.compare_exchange_strong(expected, static_cast<std::uint8_t>(to),
                                             std::memory_order_acq_rel, std::memory_order_acquire);
  }
};

}  // namespace tessary::desktop
