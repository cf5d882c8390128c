/*
 * Puts the caller check in front of the updater and turns the resulting view into JSON. A refused
 * caller never starts a check or an install.
 */
#include "update_commands.hpp"

#include "desktop_state.hpp"
#include "require_main.hpp"

namespace tessary::desktop {

Reply update_state(const Caller& caller, const DesktopState& state) {
  if (auto allowed = require_main(caller, state); !allowed) return allowed.error();
  return Answer{to_json(state.update.view())};
}

boost::asio::awaitable<Reply> update_check(const Caller& caller, DesktopState& state,
                                           UpdateCommands& updates) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  // The view is answered whatever its phase, because a failed operation is reported inside it and
  // not as a rejection.
  const UpdateView view = co_await updates.check();
  co_return Answer{to_json(view)};
}

boost::asio::awaitable<Reply> update_install(const Caller& caller, DesktopState& state,
                                             UpdateCommands& updates) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  const UpdateView view = co_await updates.install();
  co_return Answer{to_json(view)};
}

}  // namespace tessary::desktop
