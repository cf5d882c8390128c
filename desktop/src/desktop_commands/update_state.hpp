// The updater's one shared record, its page-facing view, and the named events by which checks
// and installs change it. Every change happens under the data lock in one step.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pending_update.hpp"
#include "tessary/core/async_primitives.hpp"

namespace tessary::desktop {

enum class UpdatePhase : std::uint8_t {
  idle,
  checking,
  available,
  up_to_date,
  downloading,
  installing,
  error
};

// "idle", "checking", "available", "upToDate", "downloading", "installing", "error".
std::string_view to_string(UpdatePhase phase) noexcept;

struct UpdateView {
  UpdatePhase phase = UpdatePhase::idle;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> message;

  friend bool operator==(const UpdateView&, const UpdateView&) = default;
};

// All seven keys in order, absent values as null, no whitespace.
std::string to_json(const UpdateView& view);

struct UpdateData {
  UpdateView view;
  std::optional<PendingUpdate> pending;
};

class UpdateState {
 public:
  explicit UpdateState(std::string current_version);

  // Admits one check or install at a time; the permit is an owned value kept across waits.
  core::AsyncSemaphore operation{1};

  UpdateView view() const;
  std::optional<PendingUpdate> pending() const;  // a copy, for an install to work on
  UpdateView error(std::string_view text);

  // The events; each returns the view it leaves behind.
  UpdateView check_started();
  UpdateView config_unusable();
  UpdateView no_self_update();  // a build that does not update itself (see updates_itself)
  UpdateView check_failed();
  UpdateView up_to_date();
  UpdateView origin_rejected();
  UpdateView update_available(PendingUpdate update);
  UpdateView install_interlocked();  // update_lock held by a preview start or the folder chooser
  UpdateView install_exiting();
  UpdateView install_previews_running();
  UpdateView install_nothing_pending();
  UpdateView download_started();
  UpdateView chunk_received(std::uint64_t bytes, std::optional<std::uint64_t> announced_total);
  UpdateView download_complete();
  UpdateView download_failed();
  UpdateView previews_running_after_download();
  UpdateView exiting_before_commit();
  UpdateView install_committed();
  UpdateView replace_failed();

 private:
  mutable std::mutex mutex_;
  UpdateData data_;
};

}  // namespace tessary::desktop
