// The registry commands: list, start and stop previews.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "caller.hpp"
#include "command_error.hpp"
#include "command_reply.hpp"
#include "tessary/core/preview.hpp"
#include "tessary/core/scope.hpp"

namespace tessary::desktop {

struct DesktopState;

boost::asio::awaitable<Reply> preview_state(const Caller& caller, DesktopState& state);
// `live`: its pages refresh when their files change; a running folder changes it in place.
boost::asio::awaitable<Reply> preview_start(const Caller& caller, DesktopState& state, std::string path,
                                            core::Scope scope, bool live, bool https = false);
// The start for the main window, behind preview_start once its caller is admitted and behind a
// launch's folders: the application still runs, no install holds the update lock (held until
// the start has finished), then the checked start; a started folder becomes the most recent.
// The path is any bytes: no JSON carries it.
using StartOutcome = std::expected<core::Preview, commands::CommandError>;
boost::asio::awaitable<StartOutcome> start_for_main_window(DesktopState& state, std::string path,
                                                           core::Scope scope, bool live, bool https = false);
boost::asio::awaitable<Reply> preview_stop(const Caller& caller, DesktopState& state, std::string id);

}  // namespace tessary::desktop
