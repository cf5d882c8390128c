// The folder chooser's answer: the chosen folder (or none) handed to the waiting command, with
// the chooser's permit and the update lock's read guard released first.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "one_shot.hpp"
#include "tessary/core/async_primitives.hpp"

namespace tessary::desktop {

using ChosenFolder = std::optional<std::string>;  // nothing: the user dismissed the chooser

// The chooser's completion callback. It owns the folder-chooser permit and the update_lock
// read guard, and releases both when it is called or when its last copy is dropped unrun
// (which tells the waiting command that the chooser failed). Copies share one answer; only
// the first call counts. Any thread.
class FolderAnswer {
 public:
  FolderAnswer(OneShot<ChosenFolder>::Sender sender, core::AsyncSemaphore::Permit permit,
               core::AsyncRwLock::ReadGuard guard);
  void operator()(ChosenFolder folder) const;

 private:
  struct Held;
  std::shared_ptr<Held> held_;
};

}  // namespace tessary::desktop
