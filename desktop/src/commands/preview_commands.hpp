// The registry commands: list, start and stop previews.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "caller.hpp"
#include "command_reply.hpp"
#include "tessary/core/preview.hpp"

namespace tessary::desktop {

struct DesktopState;

// At most 16384 bytes and absolute (begins with "/"), taken as given: no trimming, no "~".
// A path with a NUL byte names no folder. Shared with the browser-mode server.
std::expected<void, CommandError> check_preview_path(std::string_view path);

boost::asio::awaitable<Reply> preview_state(const Caller& caller, DesktopState& state);
// `live`: its pages refresh when their files change; a running folder changes it in place.
boost::asio::awaitable<Reply> preview_start(const Caller& caller, DesktopState& state, std::string path,
                                            core::Scope scope, bool live);
boost::asio::awaitable<Reply> preview_stop(const Caller& caller, DesktopState& state, std::string id);

}  // namespace tessary::desktop
