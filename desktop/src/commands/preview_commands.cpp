/*
 * Lists, starts and stops previews through the state's manager and turns each outcome into a
 * reply. Each command passes require_main() first and returns its error if refused. Only a start
 * takes the update lock, so an install does not hold back listing or stopping.
 */
#include "preview_commands.hpp"

#include "app_version.hpp"
#include "command_results.hpp"
#include "desktop_state.hpp"
#include "require_main.hpp"

namespace tessary::desktop {
namespace {

// Counted in bytes: a path of 16384 still passes, one of 16385 does not.
constexpr std::size_t longest_path = 16384;

}  // namespace

// Looks at the text only, not at the disk, so a path that passes may still name no folder. An
// empty path and "~/site" both fail the leading-slash test.
std::expected<void, CommandError> check_preview_path(std::string_view path) {
  if (path.size() > longest_path || !path.starts_with('/')) return std::unexpected(errors::not_a_full_path);
  // The system would read such a path only up to the NUL and prepare some other folder.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(from_core(core::Error::InvalidFolder));
  return {};
}

boost::asio::awaitable<Reply> preview_state(const Caller& caller, DesktopState& state) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  const auto previews = co_await state.manager.list();
  co_return Answer{desktop_view_json(previews, app_version())};
}

boost::asio::awaitable<Reply> preview_start(const Caller& caller, DesktopState& state, std::string path,
                                            core::Scope scope, bool live) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  // Held until the start has finished, whatever its outcome, so no install begins meanwhile.
  const auto guard = state.update_lock.try_read();
  // Refuses at once instead of waiting for an install to end.
  if (!guard) co_return errors::update_busy_start;
  if (auto checked = check_preview_path(path); !checked) co_return checked.error();
  // The check above must come first, as `path` is moved from here and cannot be read again.
  auto started = co_await state.manager.start(std::move(path), scope, live);
  if (!started) co_return from_core(started.error());
  co_return Answer{started_preview_json(*started)};
}

boost::asio::awaitable<Reply> preview_stop(const Caller& caller, DesktopState& state, std::string id) {
  if (auto allowed = require_main(caller, state); !allowed) co_return allowed.error();
  auto stopped = co_await state.manager.stop(std::move(id));
  if (!stopped) co_return from_core(stopped.error());
  co_return Answer{acknowledged_json()};
}

}  // namespace tessary::desktop
