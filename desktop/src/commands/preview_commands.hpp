// The registry commands: list, start and stop previews.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "caller.hpp"
#include "command_reply.hpp"
#include "tessary/core/scope.hpp"

namespace tessary::desktop {

struct DesktopState;

boost::asio::awaitable<Reply> preview_state(const Caller& caller, DesktopState& state);
// `live`: its pages refresh when their files change; `https`: its network addresses speak https.
// A running folder changes either in place.
boost::asio::awaitable<Reply> preview_start(const Caller& caller, DesktopState& state, std::string path,
                                            core::Scope scope, bool live, bool https = false);
boost::asio::awaitable<Reply> preview_stop(const Caller& caller, DesktopState& state, std::string id);

}  // namespace tessary::desktop
