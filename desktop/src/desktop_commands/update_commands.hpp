// The three update commands. update_state answers at once from a copy of the view; the other
// two run the updater's operations behind the caller check.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "caller.hpp"
#include "command_reply.hpp"
#include "facilities.hpp"

namespace tessary::desktop {

struct DesktopState;

// Never waits on the operation gate, so it answers while a check or install runs.
Reply update_state(const Caller& caller, const DesktopState& state);
boost::asio::awaitable<Reply> update_check(const Caller& caller, DesktopState& state,
                                           UpdateCommands& updates);
boost::asio::awaitable<Reply> update_install(const Caller& caller, DesktopState& state,
                                             UpdateCommands& updates);

}  // namespace tessary::desktop
