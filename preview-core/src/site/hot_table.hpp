// One thread's table of hot files, the recently-used part of HotFiles; its catch-up of
// changes is in hot_catch_up.cpp, the budget of watches in hot_budget.hpp, the registry of
// every thread's table in hot_files.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "site/hot_budget.hpp"
#include "site/request_gate.hpp"
#include "site/resolve.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {
// What tests look at inside (tests/support/hot_files_probe.hpp).
struct HotFilesProbe;
}  // namespace tessary::core

namespace tessary::core::hot {

using ChurnClock = std::chrono::steady_clock;

// How many events an instance's queue holds (the kernel's limit when it is made): a catch-up
// that reads more than that is outrun by the changes, and drops everything.
std::size_t queue_limit();

struct Entry {
  std::string key;
  std::uint64_t folder;
  SharedFd file;
  std::string_view content_type;
  std::vector<int> watches;  // the file's and those of the directories on its path
};

// One thread's files: each worker thread keeps its own, so that requests on different
// threads never wait for each other; other threads take its lock only to drop files.
class Table {
 public:
  std::optional<Resolved::File> find(std::uint64_t folder, const Segments& segments, bool trailing_slash);
  void keep(int root, std::uint64_t folder, const Segments& segments, bool trailing_slash);
  // Every descriptor back, the instance's and the mount table's too.
  bool release() {
    std::lock_guard lock(mutex_);
    const bool held = !entries_.empty() || inotify_ || mounts_;
    drop_all_locked();
    close_locked();
    return held;
  }
  void drop_folder(std::uint64_t folder) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();)
      it = it->folder == folder ? drop_locked(it) : std::next(it);
  }

 private:
  friend HotFilesProbe;
  int inotify_descriptor() {
    std::lock_guard lock(mutex_);
    return inotify_.get();
  }

  using Entries = std::list<Entry>;  // most recently used first

  bool open_locked();
  void close_locked();
  void unwatch_locked(int wd);
  bool barred_locked(const std::string& key, ChurnClock::time_point now);
  void note_churn_locked(const std::string& key);
  void catch_up_locked();
  void read_events_locked();
  void drop_all_locked();
  Entries::iterator drop_locked(Entries::iterator it);
  void release_unused_locked(const std::vector<int>& watches);
  // The process's counts follow this table's.
  void count_locked() {
    files_held.fetch_add(entries_.size() - counted_files_, std::memory_order_acq_rel);
    counted_files_ = entries_.size();
    watches_held.fetch_add(watch_users_.size() - counted_watches_, std::memory_order_acq_rel);
    counted_watches_ = watch_users_.size();
  }

  // Held while the queue and the mount table are looked at and applied and a file is looked
  // up, so that no file is used between a look at a change and its applying.
  std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> by_key_;
  std::unordered_map<int, std::size_t> watch_users_;  // watch → entries that use it
  // Moves with every event read and every drop: a resolution that saw no move between its
  // first look and its last saw no change.
  std::uint64_t generation_ = 0;
  // The table's inotify instance and a view of the mount table (a change since the last look
  // shows as POLLPRI, reported once), opened with the first file kept and open for the
  // thread's life: closing an instance waits for the kernel to retire its watches. Closed
  // only to give descriptors back.
  UniqueFd inotify_;
  UniqueFd mounts_;
  std::size_t queue_limit_ = 0;
  // Watches the table removed itself: their IN_IGNORED, still queued, is no change.
  std::unordered_set<int> removed_;
  // Files lately dropped by changes, and until when each is not kept.
  struct Churn {
    ChurnClock::time_point since;  // the first drop counted
    unsigned drops = 0;
    ChurnClock::time_point barred_until;
  };
  std::unordered_map<std::string, Churn> churn_;
  bool resolving_ = false;
  bool release_due_ = false;  // asked to close while a walk used the instance
  std::size_t counted_files_ = 0;
  std::size_t counted_watches_ = 0;
};

// Every thread's table, for what drops files of all of them.
struct Tables {
  std::mutex mutex;
  std::vector<Table*> all;

  template <typename F>
  void each(F f) {
    std::lock_guard lock(mutex);
    for (Table* table : all) f(*table);
  }
};

Tables& tables();

}  // namespace tessary::core::hot
