// The updater's two commands as step functions on DesktopState: `check` (find a newer
// release and keep it pending) and `prepare_install` then `install` (refusals, download,
// verification, bundle exchange, restart request). Every outcome is an UpdateView.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>

#include "bundle_exchange.hpp"
#include "facilities.hpp"
#include "pending_update.hpp"
#include "tessary/core/async_primitives.hpp"
#include "update_state.hpp"
#include "updater_settings.hpp"

namespace tessary::core {
class Runtime;
}

namespace tessary::desktop {

struct DesktopState;

// Asks the shell to end the event loop and start the program again from `executable`.
using RestartRequest = std::function<void(const std::filesystem::path& executable)>;

// Held by an install from its preparation until the command returns. Members go in reverse
// order, so the interlock is released before the permit.
struct UpdateGuards {
  core::AsyncSemaphore::Permit permit;
  core::AsyncRwLock::WriteGuard interlock_guard;
};

struct PreparedInstall {
  UpdateGuards guards;
  PendingUpdate update;  // a copy; the pending update itself stays in place
};

boost::asio::awaitable<UpdateView> check(DesktopState& state, core::Runtime& runtime,
                                         const UpdaterSettings& settings);

// The refusals before anything is downloaded; the view when one of them applies.
boost::asio::awaitable<std::expected<PreparedInstall, UpdateView>> prepare_install(DesktopState& state);

boost::asio::awaitable<UpdateView> install(DesktopState& state, core::Runtime& runtime,
                                           const UpdaterSettings& settings, PreparedInstall prepared,
                                           const RestartRequest& restart,
                                           const PrivilegedExchange& privileged = pkexec_exchange);

// The updater behind the update_check and update_install commands.
class Updater final : public UpdateCommands {
 public:
  Updater(DesktopState& state, core::Runtime& runtime, UpdaterSettings settings, RestartRequest restart,
          PrivilegedExchange privileged = pkexec_exchange);

  boost::asio::awaitable<UpdateView> check() override;
  boost::asio::awaitable<UpdateView> install() override;

 private:
  DesktopState& state_;
  core::Runtime& runtime_;
  UpdaterSettings settings_;
  RestartRequest restart_;
  PrivilegedExchange privileged_;
};

}  // namespace tessary::desktop
