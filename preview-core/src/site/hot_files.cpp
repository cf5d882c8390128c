#include "site/hot_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "site/inotify_queue.hpp"

namespace tessary::core {
namespace {

// Whatever changes which file a name holds, or whether it may be opened: entries made,
// removed or moved in a directory, the attributes (mode, owner, links, ACLs) of a directory
// or a file, and a watched object itself removed or moved. Writes need no event: a hit reads
// the file's size and bytes as they are now.
constexpr std::uint32_t hot_watch_events =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// How many events an instance's queue holds (the kernel's limit when it is made): a catch-up
// that reads more than that is outrun by the changes, and drops everything.
std::size_t queue_limit() {
  std::size_t limit = 16384;  // the kernel's default
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  return limit;
}

// An eighth of the system's limit of watches at most, so that the live preview and the
// user's other programs keep the rest: with the common limit of 8,192, the table's 1,024.
std::size_t watch_budget() {
  std::size_t limit = HotFiles::max_watches * 8;
  // The user's limit in the initial namespace and in this process's own.
  for (const char* path : {"/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches"}) {
    std::ifstream in(path);
    std::size_t value = 0;
    if (in >> value) limit = std::min(limit, value);
  }
  return limit / 8;
}

// Over every thread's table: the files held, and the watches of the process's tables, which
// share one budget.
std::atomic<std::size_t> files_held{0};
std::atomic<std::size_t> watches_held{0};
std::atomic<std::size_t> watches_allowed{0};  // read again whenever no file is held

// A file dropped by changes more often than this within a second is not kept for a second:
// every keep of it costs a walk with its watches and is lost at once, so the plain lookup
// serves it better (a build watcher renaming it over and over).
constexpr unsigned churn_drops = 3;
constexpr auto churn_window = std::chrono::seconds(1);
using ChurnClock = std::chrono::steady_clock;

std::string magic_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The folder's number, then the segments joined by '/', then '/' for a trailing slash
// (which decides between a file and a folder's index page).
const std::string& key_of(std::uint64_t folder, const Segments& segments, bool trailing_slash) {
  thread_local std::string key;  // reused, so a lookup allocates nothing
  key.assign(reinterpret_cast<const char*>(&folder), sizeof folder);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) key += '/';
    key += segments[i];
  }
  if (trailing_slash) key += '/';
  return key;
}

struct Entry {
  std::string key;
  std::uint64_t folder;
  SharedFd file;
  std::string_view content_type;
  std::vector<int> watches;  // the file's and those of the directories on its path
};

// The watches one resolution placed, each before the name it watches was looked up.
class Walk final : public NameWatch {
 public:
  explicit Walk(int inotify) : inotify_(inotify) {}

  // Through the descriptor itself: the folder as it is open, not what its path now names.
  bool watch_root(int root) { return add(magic_path(root), 0); }
  bool before_lookup(int dir, const char* name) override {
    // Not through a link: what is watched is the entry the lookup will find.
    return add(magic_path(dir) + '/' + name, IN_DONT_FOLLOW);
  }
  const std::vector<int>& watches() const noexcept { return watches_; }

 private:
  bool add(const std::string& path, std::uint32_t flags) {
    const int wd = ::inotify_add_watch(inotify_, path.c_str(), hot_watch_events | flags);
    if (wd < 0) return false;
    if (std::ranges::find(watches_, wd) == watches_.end()) watches_.push_back(wd);
    return true;
  }

  int inotify_;
  std::vector<int> watches_;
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
  int inotify_descriptor() {
    std::lock_guard lock(mutex_);
    return inotify_.get();
  }

 private:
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

bool Table::open_locked() {
  if (!inotify_) {
    queue_limit_ = queue_limit();
    inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  }
  if (!mounts_) mounts_.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  return inotify_ && mounts_;
}

// Not while a walk places watches through the instance: its end closes it then.
void Table::close_locked() {
  if (resolving_) {
    release_due_ = true;
    return;
  }
  release_due_ = false;
  inotify_.reset();
  mounts_.reset();
  removed_.clear();
  ++generation_;
}

void Table::unwatch_locked(int wd) {
  if (::inotify_rm_watch(inotify_.get(), wd) == 0) removed_.insert(wd);
}

bool Table::barred_locked(const std::string& key, ChurnClock::time_point now) {
  const auto found = churn_.find(key);
  return found != churn_.end() && now < found->second.barred_until;
}

void Table::note_churn_locked(const std::string& key) {
  const auto now = ChurnClock::now();
  if (churn_.size() >= 4 * HotFiles::max_files)
    std::erase_if(churn_, [&](const auto& item) {
      return now - item.second.since >= churn_window && now >= item.second.barred_until;
    });
  auto& churn = churn_[key];
  if (now - churn.since >= churn_window) churn = Churn{now, 0, churn.barred_until};
  if (++churn.drops > churn_drops) {
    churn.barred_until = now + churn_window;
    churn.drops = 0;
  }
}

// Applies every change queued so far: a mount or unmount drops everything, events drop
// the files they may touch.
void Table::catch_up_locked() {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}};
  const int ready = ::poll(fds, 2, 0);
  if (ready == 0) return;
  if (ready < 0 || (fds[1].revents & (POLLPRI | POLLERR)) != 0) drop_all_locked();
  if (ready < 0 || fds[0].revents != 0) read_events_locked();
}

void Table::read_events_locked() {
  if (!inotify_) return;
  alignas(inotify_event) char buffer[4096];
  std::vector<int> changed;
  bool any = false;
  // A full queue is its limit's events and the overflow's.
  std::size_t events = 0;
  const QueueRead read = read_inotify_queue(inotify_.get(), buffer, [&](const InotifyEvent& event) {
    events = (event.mask & IN_Q_OVERFLOW) != 0 ? queue_limit_ + 2 : events + 1;
    // What a watch the table removed still reports names nothing it holds or walks.
    if (const auto own = removed_.find(event.wd); own != removed_.end()) {
      if ((event.mask & IN_IGNORED) != 0) removed_.erase(own);
    } else {
      changed.push_back(event.wd);
      any = true;
    }
    return events <= queue_limit_ + 1;
  });
  // Unless the queue is read to its end, what it lost is unknown.
  const bool everything = read != QueueRead::emptied;
  if (everything) {
    // Lost events leave the removed watches' IN_IGNORED unknown: a new instance starts clean.
    drop_all_locked();
    close_locked();
    return;
  }
  if (!any) return;
  ++generation_;
  std::ranges::sort(changed);
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool hit =
        std::ranges::any_of(it->watches, [&](int wd) { return std::ranges::binary_search(changed, wd); });
    if (!hit) {
      ++it;
      continue;
    }
    note_churn_locked(it->key);
    it = drop_locked(it);
  }
}

void Table::drop_all_locked() {
  for (const auto& [wd, users] : watch_users_) unwatch_locked(wd);
  watch_users_.clear();
  by_key_.clear();
  entries_.clear();
  ++generation_;
  count_locked();
}

Table::Entries::iterator Table::drop_locked(Entries::iterator it) {
  for (const int wd : it->watches) {
    const auto users = watch_users_.find(wd);
    if (users != watch_users_.end() && --users->second == 0) {
      unwatch_locked(wd);
      watch_users_.erase(users);
    }
  }
  by_key_.erase(it->key);
  auto next = entries_.erase(it);
  count_locked();
  return next;
}

// The watches of a resolution not kept, except those kept files use too.
void Table::release_unused_locked(const std::vector<int>& watches) {
  for (const int wd : watches)
    if (!watch_users_.contains(wd)) unwatch_locked(wd);
}

std::optional<Resolved::File> Table::find(std::uint64_t folder, const Segments& segments,
                                          bool trailing_slash) {
  SharedFd file;
  std::string_view content_type;
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    catch_up_locked();
    const auto found = by_key_.find(key_of(folder, segments, trailing_slash));
    if (found == by_key_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    file = found->second->file;
    content_type = found->second->content_type;
  }
  // The size as it is now: a file rewritten in place is sent as it now is.
  struct statx st;
  if (::statx(file->get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &st) != 0 ||
      !S_ISREG(st.stx_mode))
    return std::nullopt;
  return Resolved::File{content_type, st.stx_size, std::move(file)};
}

void Table::keep(int root, std::uint64_t folder, const Segments& segments, bool trailing_slash) {
  // The root, each segment, and an index page.
  const std::size_t watches_needed = segments.size() + 2;
  std::string key = key_of(folder, segments, trailing_slash);
  std::uint64_t start = 0;
  int inotify = -1;
  std::size_t allowed = 0;
  {
    std::lock_guard lock(mutex_);
    if (!churn_.empty() && barred_locked(key, ChurnClock::now())) return;
    if (files_held.load() == 0) watches_allowed.store(watch_budget());
    allowed = watches_allowed.load();
    if (watches_needed > allowed) return;
    catch_up_locked();
    if (by_key_.contains(key)) return;
    if (!open_locked()) {
      close_locked();
      return;
    }
    while (!entries_.empty() &&
           (entries_.size() >= HotFiles::max_files || watches_held.load() + watches_needed > allowed))
      drop_locked(std::prev(entries_.end()));
    // The walk's watches are counted before it places them, so that threads walking at once
    // cannot pass the budget together.
    if (watches_held.fetch_add(watches_needed) + watches_needed > allowed) {
      watches_held.fetch_sub(watches_needed);
      return;
    }
    resolving_ = true;
    start = generation_;
    inotify = inotify_.get();
  }

  Walk walk(inotify);
  std::optional<Resolution> resolved;
  if (walk.watch_root(root)) resolved = resolve_watched(root, folder, segments, trailing_slash, walk);

  std::lock_guard lock(mutex_);
  resolving_ = false;
  if (release_due_) {
    // Another thread asked for every descriptor back while the walk ran.
    watches_held.fetch_sub(watches_needed);
    drop_all_locked();
    close_locked();
    return;
  }
  catch_up_locked();
  const auto* file = resolved && *resolved ? std::get_if<Resolved::File>(&(*resolved)->value) : nullptr;
  // Anything changed since the first look may have changed what the walk found.
  if (file == nullptr || generation_ != start || by_key_.contains(key) ||
      entries_.size() >= HotFiles::max_files) {
    release_unused_locked(walk.watches());
    watches_held.fetch_sub(watches_needed);
    if (resolved && !*resolved && resolved->error() == 503) {
      drop_all_locked();  // no descriptor left
      close_locked();
    }
    return;
  }
  for (const int wd : walk.watches()) ++watch_users_[wd];
  entries_.push_front(Entry{std::move(key), folder, file->file, file->content_type, walk.watches()});
  by_key_.emplace(entries_.front().key, entries_.begin());
  count_locked();
  watches_held.fetch_sub(watches_needed);
}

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

Tables& tables() {
  static Tables* const t = new Tables;  // never destroyed: worker threads may outlive statics
  return *t;
}

// This thread's table, known to the others while the thread lives.
class OwnTable {
 public:
  OwnTable() {
    std::lock_guard lock(tables().mutex);
    tables().all.push_back(&table_);
  }
  ~OwnTable() {
    {
      std::lock_guard lock(tables().mutex);
      std::erase(tables().all, &table_);
    }
    table_.release();
  }
  OwnTable(const OwnTable&) = delete;
  OwnTable& operator=(const OwnTable&) = delete;
  Table& table() noexcept { return table_; }

 private:
  Table table_;
};

Table& own_table() {
  thread_local OwnTable own;
  return own.table();
}

}  // namespace

std::optional<Resolved::File> HotFiles::find(std::uint64_t folder, const Segments& segments,
                                             bool trailing_slash) {
  if (files_held.load(std::memory_order_acquire) == 0) return std::nullopt;
  return own_table().find(folder, segments, trailing_slash);
}

void HotFiles::keep(int root, std::uint64_t folder, const Segments& segments, bool trailing_slash) {
  own_table().keep(root, folder, segments, trailing_slash);
}

bool HotFiles::drop_all() {
  bool held = false;
  tables().each([&](Table& table) { held = table.release() || held; });
  return held;
}

void HotFiles::drop_folder(std::uint64_t folder) {
  tables().each([&](Table& table) { table.drop_folder(folder); });
}

std::size_t HotFiles::size() { return files_held.load(std::memory_order_acquire); }

std::vector<int> HotFiles::inotify_descriptors() {
  std::vector<int> found;
  tables().each([&](Table& table) {
    if (const int fd = table.inotify_descriptor(); fd >= 0) found.push_back(fd);
  });
  return found;
}

}  // namespace tessary::core
