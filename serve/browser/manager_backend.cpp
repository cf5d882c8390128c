#include "manager_backend.hpp"

#include "app_version.hpp"
#include "command_results.hpp"
#include "preview_commands.hpp"

namespace tessary::desktop::browser {

boost::asio::awaitable<std::string> ManagerBackend::state() {
  co_return desktop_view_json(co_await manager_.list(), app_version(), false);
}

// preview_start without its window check: the gate has already made sure that the caller is
// our own page.
boost::asio::awaitable<std::expected<std::string, CommandError>> ManagerBackend::start(std::string path,
                                                                                       core::Scope scope,
                                                                                       bool live) {
  if (auto checked = check_preview_path(path); !checked) co_return std::unexpected(checked.error());
  auto started = co_await manager_.start(std::move(path), scope, live);
  if (!started) co_return std::unexpected(from_core(started.error()));
  co_return started_preview_json(*started);
}

boost::asio::awaitable<std::expected<std::string, CommandError>> ManagerBackend::stop(std::string id) {
  auto stopped = co_await manager_.stop(std::move(id));
  if (!stopped) co_return std::unexpected(from_core(stopped.error()));
  co_return acknowledged_json();
}

}  // namespace tessary::desktop::browser
