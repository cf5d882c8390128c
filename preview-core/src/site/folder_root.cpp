/*
 * Keeps the folder a preview serves, and opens its path again after the folder was removed and
 * made again. A request that finds its folder removed calls `mark_gone`, then `reopen` walks the
 * path and swaps the new folder in under `mutex_`. Requests still holding the old folder keep it
 * alive through their shared pointer.
 */
#include "site/folder_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "site/hot_files.hpp"
#include "site/known_files.hpp"
#include "site/resolve.hpp"

namespace tessary::core {

namespace {

// The canonical path walked from "/", never through a link, as realpath left it at start:
// a link put in its place since is refused, not followed.
UniqueFd open_again(const std::string& path) {
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string_view rest(path);
  while (at) {
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    if (rest.empty()) break;
    const auto end = std::min(rest.find('/'), rest.size());
    const std::string name(rest.substr(0, end));
    rest.remove_prefix(end);
    const bool last = rest.find_first_not_of('/') == std::string_view::npos;
    // The parent is closed only after `openat` has used it. For "/srv/site", "srv" is opened with
    // O_PATH, which needs no read permission, and "site" with O_RDONLY so that it can be listed.
    at = UniqueFd(
        ::openat(at.get(), name.c_str(), (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (last) return at;
  }
  // The file system's root itself.
  return at ? UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) : UniqueFd();
}

}  // namespace

// A removed folder that is still open has a link count of 0. A failed call, or one without the
// count, reads as not removed.
bool removed(int dir) noexcept {
  struct statx st;
  return ::statx(dir, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_NLINK, &st) == 0 &&
         (st.stx_mask & STATX_NLINK) && st.stx_nlink == 0;
}

FolderRoot::FolderRoot(OpenFolder first, std::string path)
    : first_(std::move(first)),
      path_(std::move(path)),
      current_(std::shared_ptr<const OpenFolder>(), &first_) {}

// For the first folder the pointer owns nothing and is valid only as long as this object.
std::shared_ptr<const OpenFolder> FolderRoot::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void FolderRoot::mark_gone(const OpenFolder* seen) {
  if (!reopens()) return;
  std::lock_guard lock(mutex_);
  // A late request may still report the old folder after it was replaced; the comparison keeps
  // that from marking the new one gone.
  if (current_.get() == seen) gone_.store(true, std::memory_order_release);
}

std::shared_ptr<const OpenFolder> FolderRoot::reopen() {
  std::lock_guard reopening(reopen_mutex_);
  if (!gone()) return current();  // another request did it meanwhile
  UniqueFd dir = open_again(path_);
  // `gone_` stays set, so a later call tries again.
  if (!dir) return nullptr;
  const bool cached = cached_road(dir.get());
  auto opened = std::make_shared<const OpenFolder>(
      OpenFolder{std::make_shared<const UniqueFd>(std::move(dir)), cached, KnownFiles::new_folder()});
  std::shared_ptr<const OpenFolder> old;
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(current_, opened);
    listeners = listeners_;
    replaced_.store(true, std::memory_order_release);
    gone_.store(false, std::memory_order_release);
  }
  // `mutex_` is free again here, so a listener may call `current()`; `reopen_mutex_` is still
  // held, so it must not call `reopen()`.
  HotFiles::drop_folder(old->folder_number);
  for (const auto& then : listeners) then();
  return opened;
}

void FolderRoot::on_reopen(std::function<void()> then) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(then));
}

}  // namespace tessary::core
