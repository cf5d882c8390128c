// The checked start and stop of a preview, as both front ends run them once the caller has
// been admitted: the path check, the registry call, and the answer as JSON or a CommandError.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "command_error.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/scope.hpp"

namespace tessary::commands {

// At most 16384 bytes and absolute (begins with "/"), taken as given: no trimming, no "~".
// A path with a NUL byte names no folder.
std::expected<void, CommandError> check_preview_path(std::string_view path);

// The started (or already running) preview.
boost::asio::awaitable<std::expected<core::Preview, CommandError>> checked_start_preview(
    core::PreviewManager& manager, std::string path, core::Scope scope, bool live, bool https = false);
// The same, as {"preview":{…}}.
boost::asio::awaitable<std::expected<std::string, CommandError>> checked_start(core::PreviewManager& manager,
                                                                               std::string path,
                                                                               core::Scope scope, bool live,
                                                                               bool https = false);
// {"ok":true}, or PREVIEW_NOT_FOUND.
boost::asio::awaitable<std::expected<std::string, CommandError>> checked_stop(core::PreviewManager& manager,
                                                                              std::string id);

}  // namespace tessary::commands
