/*
 * Turns each step of an update check or install into one locked change of a shared record, and
 * renders that record as JSON. Most failures and refusals go through error(), which pairs the
 * error phase with a fixed text; the other events set their fields directly. The events don't
 * check the phase they start from, so the callers must keep the order: check_started before a
 * check's result, download_started before the chunks. The update waiting to be installed is held
 * beside the view and isn't part of the JSON.
 */
#include "update_state.hpp"

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <limits>
#include <utility>

namespace tessary::desktop {
namespace {

// Every text the update record can carry. The ellipsis is the single character U+2026.
namespace text {
constexpr std::string_view config_unusable = "无法读取更新配置，请重新安装正式版本。";
constexpr std::string_view no_self_update =
    "这个版本不会自行更新：只有从发布包 Tessary.app 运行的正式版本才能检查和安装更新。";
constexpr std::string_view check_failed = "暂时无法连接更新服务，请检查网络后重试。";
constexpr std::string_view origin_rejected = "更新下载地址不符合安全要求，请稍后重试。";
constexpr std::string_view interlocked = "目录操作正在进行，请完成后重试更新。";
constexpr std::string_view exiting = "应用正在退出，请重新打开后再更新。";
constexpr std::string_view previews_running = "请先停止所有预览，再重试更新。";
constexpr std::string_view nothing_pending = "请先检查更新，再安装可用的新版本。";
constexpr std::string_view download_failed = "下载或签名验证失败，更新尚未安装，请重试。";
constexpr std::string_view replace_failed = "安装失败。预览服务已停止，请重启应用后重试更新。";
constexpr std::string_view verifying = "正在验证更新文件…";
constexpr std::string_view installing = "更新已验证，正在安装…";
}  // namespace text

// Indexed by the enumerator's numeric value, so the order must match UpdatePhase: up_to_date is 3
// and gives "upToDate".
constexpr std::array<std::string_view, 7> phase_names{
    "idle", "checking", "available", "upToDate", "downloading", "installing", "error",
};

template <typename T>
boost::json::value or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return boost::json::value(*value);
}

}  // namespace

std::string_view to_string(UpdatePhase phase) noexcept {
  return phase_names[static_cast<std::size_t>(phase)];
}

std::string to_json(const UpdateView& view) {
  boost::json::object out;
  // Boost.JSON objects keep insertion order, so the order of the emplace calls below is the order
  // of the keys in the text.
  out.reserve(7);
  out.emplace("phase", to_string(view.phase));
  out.emplace("currentVersion", view.current_version);
  out.emplace("version", or_null(view.version));
  out.emplace("notes", or_null(view.notes));
  out.emplace("downloaded", view.downloaded);
  out.emplace("total", or_null(view.total));
  out.emplace("message", or_null(view.message));
  return boost::json::serialize(out);
}

UpdateState::UpdateState(std::string current_version) {
  data_.view.current_version = std::move(current_version);
}

UpdateView UpdateState::view() const {
  std::lock_guard lock(mutex_);
  return data_.view;
}

std::optional<PendingUpdate> UpdateState::pending() const {
  std::lock_guard lock(mutex_);
  return data_.pending;
}

// Takes the mutex itself, which isn't recursive, so no caller may already hold it. Version, notes,
// byte counts and the pending update stay as they were, which lets an install be retried after a
// failed download without a new check.
UpdateView UpdateState::error(std::string_view message) {
  std::lock_guard lock(mutex_);
  data_.view.phase = UpdatePhase::error;
  data_.view.message = std::string(message);
  return data_.view;
}

UpdateView UpdateState::check_started() {
  std::lock_guard lock(mutex_);
  // Dropped before the result is known: if this check then fails, a following install finds
  // nothing pending.
  data_.pending.reset();
  auto& v = data_.view;
  v.phase = UpdatePhase::checking;
  v.version.reset();
  v.notes.reset();
  v.total.reset();
  v.message.reset();
  v.downloaded = 0;
  return v;
}

UpdateView UpdateState::config_unusable() { return error(text::config_unusable); }
UpdateView UpdateState::no_self_update() { return error(text::no_self_update); }
UpdateView UpdateState::check_failed() { return error(text::check_failed); }

// Sets the phase alone and relies on check_started having cleared version, notes and message.
UpdateView UpdateState::up_to_date() {
  std::lock_guard lock(mutex_);
  data_.view.phase = UpdatePhase::up_to_date;
  return data_.view;
}

UpdateView UpdateState::origin_rejected() { return error(text::origin_rejected); }

UpdateView UpdateState::update_available(PendingUpdate update) {
  std::lock_guard lock(mutex_);
  auto& v = data_.view;
  v.phase = UpdatePhase::available;
  // Version and notes are copied before the move below empties the source.
  v.version = update.version;
  v.notes = update.notes;
  data_.pending = std::move(update);
  return v;
}

UpdateView UpdateState::install_interlocked() { return error(text::interlocked); }
UpdateView UpdateState::install_exiting() { return error(text::exiting); }
UpdateView UpdateState::install_previews_running() { return error(text::previews_running); }
UpdateView UpdateState::install_nothing_pending() { return error(text::nothing_pending); }

UpdateView UpdateState::download_started() {
  std::lock_guard lock(mutex_);
  auto& v = data_.view;
  v.phase = UpdatePhase::downloading;
  // Clears the progress and message of an earlier attempt; version and notes stay on view during
  // the download.
  v.downloaded = 0;
  v.total.reset();
  v.message.reset();
  return v;
}

UpdateView UpdateState::chunk_received(std::uint64_t bytes, std::optional<std::uint64_t> announced_total) {
  std::lock_guard lock(mutex_);
  auto& v = data_.view;
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping. With downloaded at 100, a chunk of 50 gives 150; with
  // downloaded 10 below the maximum, a chunk of 25 exceeds the room left and gives the maximum.
  v.downloaded = bytes > most - v.downloaded ? most : v.downloaded + bytes;
  // Replaced on each chunk, so one without an announced total sets it back to null.
  v.total = announced_total;
  return v;
}

UpdateView UpdateState::download_complete() {
  std::lock_guard lock(mutex_);
  // The phase remains downloading while the signature is verified; only the message changes.
  data_.view.message = std::string(text::verifying);
  return data_.view;
}

UpdateView UpdateState::download_failed() { return error(text::download_failed); }
UpdateView UpdateState::previews_running_after_download() { return error(text::previews_running); }
UpdateView UpdateState::exiting_before_commit() { return error(text::exiting); }

UpdateView UpdateState::install_committed() {
  std::lock_guard lock(mutex_);
  data_.view.phase = UpdatePhase::installing;
  data_.view.message = std::string(text::installing);
  return data_.view;
}

UpdateView UpdateState::replace_failed() { return error(text::replace_failed); }

}  // namespace tessary::desktop
