#include "folder_answer.hpp"

#include <atomic>

namespace tessary::desktop {

struct FolderAnswer::Held {
  OneShot<ChosenFolder>::Sender sender;
  std::optional<core::AsyncSemaphore::Permit> permit;
  std::optional<core::AsyncRwLock::ReadGuard> guard;
  std::atomic<bool> answered{false};
};

FolderAnswer::FolderAnswer(OneShot<ChosenFolder>::Sender sender, core::AsyncSemaphore::Permit permit,
                           core::AsyncRwLock::ReadGuard guard)
    : held_(std::make_shared<Held>(std::move(sender), std::move(permit), std::move(guard))) {}

void FolderAnswer::operator()(ChosenFolder folder) const {
  if (held_->answered.exchange(true, std::memory_order_acq_rel)) return;
  // Free the chooser before the answer goes out, so that whoever hears the answer can open it
  // again at once.
  held_->permit.reset();
  held_->guard.reset();
  held_->sender.send(std::move(folder));
}

}  // namespace tessary::desktop
