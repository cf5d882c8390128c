/*
 * Adapts the preview registry to the page's API by passing each call to the command layer, whose
 * JSON or error goes back unchanged.
 */
#include "manager_backend.hpp"

#include "app_version.hpp"
#include "command_results.hpp"
#include "preview_steps.hpp"

namespace tessary::serve::browser {

boost::asio::awaitable<std::string> ManagerBackend::state() {
  // The registry's list is awaited before the view is built; the false reports that no folder
  // picker is available.
  co_return commands::desktop_view_json(co_await manager_.list(), commands::app_version(), false);
}

// The gate has already made sure that the caller is our own page.
boost::asio::awaitable<std::expected<std::string, commands::CommandError>> ManagerBackend::start(
    commands::StartArguments request) {
  // Not a coroutine: the awaitable is handed on unawaited, so `request` may be gone when the work
  // runs, and nothing may keep a reference into it.
  return commands::checked_start(manager_, std::move(request.path), request.scope, request.live,
                                 request.https);
}

boost::asio::awaitable<std::expected<std::string, commands::CommandError>> ManagerBackend::stop(
    std::string id) {
  return commands::checked_stop(manager_, std::move(id));
}

}  // namespace tessary::serve::browser
