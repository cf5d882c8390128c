#include "site/hot_table.hpp"

#include <fcntl.h>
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

#include "site/hot_files.hpp"

namespace tessary::core::hot {
namespace {

// Whatever changes which file a name holds, or whether it may be opened: entries made,
// removed or moved in a directory, the attributes (mode, owner, links, ACLs) of a directory
// or a file, and a watched object itself removed or moved. Writes need no event: a hit reads
// the file's size and bytes as they are now.
constexpr std::uint32_t hot_watch_events =
    IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// A file dropped by changes more often than this within a second is not kept for a second:
// every keep of it costs a walk with its watches and is lost at once, so the plain lookup
// serves it better (a build watcher renaming it over and over).
constexpr unsigned churn_drops = 3;
constexpr auto churn_window = std::chrono::seconds(1);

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

}  // namespace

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

}  // namespace tessary::core::hot
