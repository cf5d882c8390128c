// The preview's folder as its requests reach it: the handle opened at start or, once that
// folder was removed or moved away (a clean build), the one opened again at its path. The
// caches keyed by a handle (the hot files, the known files) go with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

struct OpenFolder {
  SharedDir dir;
  bool cached = false;              // its road: see `cached_road`
  std::uint64_t folder_number = 0;  // its number for KnownFiles and HotFiles
};

class FolderRoot {
 public:
  // `path`: canonical, where the folder is opened again; empty: never.
  FolderRoot(OpenFolder first, std::string path);

  // The folder opened at start; it stays open (and valid to use) for the root's life.
  const OpenFolder& first() const noexcept { return first_; }
  // Whether a folder other than the first is in use.
  bool replaced() const noexcept { return replaced_.load(std::memory_order_acquire); }
  // The folder in use now.
  std::shared_ptr<const OpenFolder> current() const;

  // Whether `seen` was the folder in use and it is gone: its link count is 0, or a watch saw
  // it removed or moved. Then the next request opens the path again.
  void mark_gone(const OpenFolder* seen);
  bool gone() const noexcept { return gone_.load(std::memory_order_acquire); }
  bool reopens() const noexcept { return !path_.empty(); }

  // Opens the path again as at start (a directory, no link on the way) once it is gone;
  // the folder in use then, or nothing while nothing is there. Blocking: pool only.
  std::shared_ptr<const OpenFolder> reopen();
  // Called after each reopening, on the thread that reopened.
  void on_reopen(std::function<void()> then);

 private:
  const OpenFolder first_;
  const std::string path_;
  std::atomic<bool> replaced_{false};
  std::atomic<bool> gone_{false};
  mutable std::mutex mutex_;  // guards current_ and listeners_
  std::shared_ptr<const OpenFolder> current_;
  std::vector<std::function<void()>> listeners_;
  std::mutex reopen_mutex_;  // one reopening at a time
};

// Whether the folder open as `dir` has been removed (its link count is 0), as the kernel
// holds it now (no sync).
bool removed(int dir) noexcept;

}  // namespace tessary::core
