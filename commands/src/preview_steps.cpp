/*
 * Checks a path before the registry sees it, then turns the registry's answer into JSON or a
 * CommandError. checked_start wraps checked_start_preview and only adds the JSON form. The
 * coroutines take strings by value, so these survive suspension, but they hold the manager by
 * reference, so it must outlive them.
 */
#include "preview_steps.hpp"

#include "command_results.hpp"

namespace tessary::commands {
namespace {

constexpr std::size_t longest_path = 16384;

}  // namespace

std::expected<void, CommandError> check_preview_path(std::string_view path) {
  // The limit counts bytes, not characters: 16384 pass, 16385 fail. An empty path fails too, as it
  // does not start with a slash.
  if (path.size() > longest_path || !path.starts_with('/')) return std::unexpected(errors::not_a_full_path);
  // The system would read such a path only up to the NUL and prepare some other folder.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(from_core(core::Error::InvalidFolder));
  return {};
}

boost::asio::awaitable<std::expected<core::Preview, CommandError>> checked_start_preview(
    core::PreviewManager& manager, std::string path, core::Scope scope, bool live, bool https) {
  // Must come before the move below, since the check only views the string.
  if (auto checked = check_preview_path(path); !checked) co_return std::unexpected(checked.error());
  auto started = co_await manager.start(std::move(path), scope, live, https);
  if (!started) co_return std::unexpected(from_core(started.error()));
  co_return std::move(*started);
}

boost::asio::awaitable<std::expected<std::string, CommandError>> checked_start(core::PreviewManager& manager,
                                                                               std::string path,
                                                                               core::Scope scope, bool live,
                                                                               bool https) {
  auto started = co_await checked_start_preview(manager, std::move(path), scope, live, https);
  // Already a CommandError, so it goes on unchanged, without from_core.
  if (!started) co_return std::unexpected(started.error());
  co_return started_preview_json(*started);
}

boost::asio::awaitable<std::expected<std::string, CommandError>> checked_stop(core::PreviewManager& manager,
                                                                              std::string id) {
  auto stopped = co_await manager.stop(std::move(id));
  if (!stopped) co_return std::unexpected(from_core(stopped.error()));
  co_return acknowledged_json();
}

}  // namespace tessary::commands
