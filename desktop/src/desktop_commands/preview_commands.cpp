/*
 * Lists, starts and stops previews through the shared manager, after checking the caller. Starting
 * is split in two so that a start without a calling page can use the second half: that half checks
 * for exit, takes the update lock for reading and remembers the folder on success.
 */
#include "preview_commands.hpp"

#include "app_version.hpp"
#include "command_results.hpp"
#include "desktop_state.hpp"
#include "preview_steps.hpp"
#include "require_main.hpp"

namespace tessary::desktop {
namespace {

// Moves the JSON text into an Answer, or passes the error on as the reply.
Reply reply_of(std::expected<std::string, commands::CommandError> outcome) {
  if (!outcome) return outcome.error();
  return Answer{std::move(*outcome)};
}

}  // namespace

boost::asio::awaitable<Reply> preview_state(const Caller& caller, DesktopState& state) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  const auto previews = co_await state.manager.list();
  const auto recent = state.recent.list();
  co_return Answer{commands::desktop_view_json(previews, commands::app_version(), true, &recent)};
}

boost::asio::awaitable<Reply> preview_start(const Caller& caller, DesktopState& state, std::string path,
                                            core::Scope scope, bool live, bool https) {
  // Only the page half is checked here, because start_for_main_window makes the exit check itself.
  if (auto allowed = require_main_page(caller); !allowed) co_return allowed.error();
  auto started = co_await start_for_main_window(state, std::move(path), scope, live, https);
  if (!started) co_return started.error();
  co_return Answer{commands::started_preview_json(*started)};
}

boost::asio::awaitable<StartOutcome> start_for_main_window(DesktopState& state, std::string path,
                                                           core::Scope scope, bool live, bool https) {
  if (auto running = require_running(state); !running) co_return std::unexpected(running.error());
  // Held until the start has finished, whatever its outcome, so no install begins meanwhile.
  const auto guard = state.update_lock.try_read();
  // An unavailable lock refuses the start at once instead of waiting for it.
  if (!guard) co_return std::unexpected(commands::errors::update_busy_start);
  auto started = co_await commands::checked_start_preview(state.manager, std::move(path), scope, live, https);
  // Takes the path from the started preview, since the argument has been moved away; a failed
  // start leaves the recent list unchanged.
  if (started) state.recent.record(started->path);
  co_return started;
}

boost::asio::awaitable<Reply> preview_stop(const Caller& caller, DesktopState& state, std::string id) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  auto stopped = co_await commands::checked_stop(state.manager, std::move(id));
  co_return reply_of(std::move(stopped));
}

}  // namespace tessary::desktop
