/*
 * Serves the management API from the preview manager: each coroutine awaits one manager operation
 * and serializes the result as JSON text. start and stop turn a core error into a Failure instead,
 * and start also refuses a badly formed path before the manager is asked.
 */
#include "manager_backend.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace tessary::desktop::browser {
namespace {

// Failure holds only views, so the texts from core::code and core::message must outlive it.
Failure failure(core::Error error) { return {core::code(error), core::message(error)}; }

// The path rules of preview_start, before the file system is touched.
bool acceptable_path(const std::string& path) {
  // The limit counts bytes: 16384 pass, 16385 do not. An empty path fails at the slash test. A NUL
  // inside would end the path early in system calls that take C strings.
  return path.size() <= 16384 && path.starts_with('/') && path.find('\0') == std::string::npos;
}

}  // namespace

boost::asio::awaitable<std::string> ManagerBackend::state() {
  boost::json::array previews;
  for (const auto& preview : co_await manager_.list()) previews.push_back(core::to_json(preview));
  boost::json::object view;
  view["previews"] = std::move(previews);
  view["version"] = TESSARY_VERSION;
  view["folderPickerAvailable"] = false;
  co_return boost::json::serialize(view);
}

boost::asio::awaitable<std::expected<std::string, Failure>> ManagerBackend::start(std::string path,
                                                                                  core::Scope scope) {
  if (!acceptable_path(path))
    co_return std::unexpected(Failure{"INVALID_FOLDER", "请输入本机目录的完整路径。"});
  auto preview = co_await manager_.start(std::move(path), scope);
  if (!preview) co_return std::unexpected(failure(preview.error()));
  boost::json::object started;
  started["preview"] = core::to_json(*preview);
  co_return boost::json::serialize(started);
}

boost::asio::awaitable<std::expected<std::string, Failure>> ManagerBackend::stop(std::string id) {
  auto stopped = co_await manager_.stop(std::move(id));
  if (!stopped) co_return std::unexpected(failure(stopped.error()));
  co_return std::string(R"({"ok":true})");
}

}  // namespace tessary::desktop::browser
