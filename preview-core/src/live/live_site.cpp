#include "live/live_site.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstring>

#include "site/resolve.hpp"

namespace tessary::core {

namespace asio = boost::asio;

Answered answered_file(int fd) noexcept {
  struct statx st;
  constexpr unsigned wanted = STATX_TYPE | STATX_INO | STATX_CTIME | STATX_SIZE;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, wanted, &st) != 0 ||
      (st.stx_mask & wanted) != wanted)
    return {};
  return {Answered::Kind::file, st.stx_ino,  st.stx_ctime.tv_sec,
          st.stx_ctime.tv_nsec, st.stx_size, static_cast<std::uint32_t>(st.stx_mode & S_IFMT)};
}

namespace {

// Seconds are fine enough to tell the least recently served folder.
std::uint64_t served_now() {
  // Steady, so setting the system's clock cannot reorder the folders.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Why changes in a folder are not seen, in the words the page's console shows.
std::string not_watched(int error) {
  if (error == ENOSPC) return "the system's limit of file watches (fs.inotify.max_user_watches) is reached";
  if (error == EMFILE)
    return "the system's limit of inotify instances (fs.inotify.max_user_instances) is reached";
  return std::string("its folder cannot be watched (") + std::strerror(error) + ")";
}

std::string folder_key(const Segments& segments, std::size_t count) {
  // For a/b/c.css a count of 2 gives /a/b/, and a count of 0 gives the root's /.
  std::string key = "/";
  for (std::size_t i = 0; i < count; ++i) {
    key += segments[i];
    key += '/';
  }
  return key;
}

}  // namespace

std::shared_ptr<LiveSite> LiveSite::create(SharedDir root, asio::any_io_executor io,
                                           asio::thread_pool::executor_type blocking, std::size_t dir_limit,
                                           std::size_t watch_limit) {
  return std::shared_ptr<LiveSite>(
      new LiveSite(std::move(root), std::move(io), std::move(blocking), dir_limit, watch_limit));
}

LiveSite::LiveSite(SharedDir root, asio::any_io_executor io, asio::thread_pool::executor_type blocking,
                   std::size_t dir_limit, std::size_t watch_limit)
    : root_(std::move(root)),
      strand_(asio::make_strand(io)),
      io_(std::move(io)),
      table_(dir_limit),
      watch_limit_(watch_limit),
      walks_(asio::use_service<RequestRoom>(blocking.context()).share(), 1) {}

LiveSite::~LiveSite() {
  if (!watcher_) return;
  for (int wd : table_.clear()) watcher_->remove(wd, this);
}

void LiveSite::follow(const std::shared_ptr<FolderRoot>& root) {
  {
    std::unique_lock lock(table_mutex_);
    root_folder_ = root;
  }
  root->on_reopen([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->reopened();
  });
}

void LiveSite::reopened() {
  std::vector<int> held;
  {
    std::unique_lock lock(table_mutex_);
    held = table_.clear();
    table_folder_.reset();
    if (watcher_)
      for (int wd : held) watcher_->remove(wd, this);
  }
  if (on()) announce(std::string());  // every page
}

void LiveSite::turn(bool on) {
  if (on) {
    std::unique_lock lock(table_mutex_);
    if (!watcher_) watcher_ = InotifyWatcher::shared(io_, watch_limit_);
    if (!watcher_) log_->refreshing_off("", not_watched(errno));
    log_->open_streams();
    on_.store(true, std::memory_order_relaxed);
    return;
  }
  on_.store(false, std::memory_order_relaxed);
  std::vector<int> held;
  std::shared_ptr<InotifyWatcher> watcher;
  {
    std::unique_lock lock(table_mutex_);
    held = table_.clear();
    table_folder_.reset();
    watcher = std::move(watcher_);
  }
  if (watcher)
    for (int wd : held) watcher->remove(wd, this);
  log_->end_streams();
}

void LiveSite::served(std::string_view raw_path, const Segments& segments, Served what, int file,
                      bool absent) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  WatchedDirs::Touch touched;
  {
    std::shared_lock lock(table_mutex_);
    touched = table_.touch(raw_path, served_now(), now_ms);
  }
  if (touched == WatchedDirs::Touch::known) return;
  Waiting request{std::string(raw_path), segments, what, {}, touched == WatchedDirs::Touch::retry};
  // Only a first answer can come before its folder's watch.
  if (touched == WatchedDirs::Touch::unknown) {
    if (file >= 0) request.answered = answered_file(file);
    if (absent) request.answered.kind = Answered::Kind::absent;
  }
  {
    std::lock_guard lock(waiting_mutex_);
    if (waiting_.size() >= most_waiting) return;
    waiting_.push_back(std::move(request));
    if (looking_) return;
    looking_ = true;
  }
  // The job keeps the site, and so its share, until the share is done with it.
  walks_.run([self = shared_from_this()]() -> PoolShare::Then {
    self->look_up_waiting();
    return [] {};
  });
}

void LiveSite::look_up_waiting() {
  for (;;) {
    Waiting next;
    {
      std::lock_guard lock(waiting_mutex_);
      if (waiting_.empty()) {
        // Cleared under the lock that saw the queue empty, so served() either leaves its entry to
        // this loop or starts a new job.
        looking_ = false;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    look_up(next);
  }
}

// Walks the path's folders beneath the root as the server does, never through a link, to the
// folder whose changes concern the answer; then watches it.
void LiveSite::look_up(const Waiting& request) {
  if (!on()) return;
  const Segments& names = request.segments;
  if (request.what == Served::file && names.empty()) return;
  const std::size_t wanted = request.what == Served::file ? names.size() - 1 : names.size();

  std::shared_ptr<const OpenFolder> served_from;
  {
    std::shared_lock lock(table_mutex_);
    if (root_folder_) served_from = root_folder_->current();
  }
  UniqueFd folder(::fcntl(served_from ? served_from->dir->get() : root_->get(), F_DUPFD_CLOEXEC, 0));
  if (!folder) return;
  UniqueFd inner;
  const std::size_t reached = descend_folders(folder.get(), inner, names, wanted);
  if (inner) folder = std::move(inner);

  std::optional<std::string_view> name;
  switch (request.what) {
    case Served::file:
      if (reached < wanted) {
        // Its folder went or moved since the answer, and nothing watches it to say so.
        if (request.answered.kind == Answered::Kind::file) announce(folder_key(names, wanted) + names.back());
        return;
      }
      name = names.back();
      break;
    case Served::listing:
      if (reached < wanted) return;
      break;
    case Served::folder_or_file:
      if (reached + 1 < wanted) return;
      name = reached == wanted ? std::string_view("index.html") : std::string_view(names.back());
      break;
    case Served::missing:
      name = reached < names.size() ? std::string_view(names[reached]) : std::string_view("index.html");
      break;
  }
  std::string key = folder_key(names, reached);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();

  {
    std::unique_lock lock(table_mutex_);
    if (!on()) return;
    // Looked up in a folder that is no longer served: the next request looks again.
    if (served_from) {
      if (root_folder_->current() != served_from || (table_folder_ && table_folder_ != served_from)) return;
      table_folder_ = served_from;
    }
    // A watcher that could not start (the instance limit) is tried again, once a second.
    if (!watcher_ && now_ms >= watcher_retry_at_) {
      watcher_retry_at_ = now_ms + WatchedDirs::retry_ms;
      watcher_ = InotifyWatcher::shared(io_, watch_limit_);
      if (watcher_) log_->refreshing_on("");
    }
    if (!table_.knows(key)) {
      auto served = WatchedDirs::served_at(served_now());
      const int wd = watcher_ ? watcher_->add(folder.get(), shared_from_this(), served) : -1;
      if (watcher_ && wd < 0) log_->refreshing_off(key, not_watched(errno));
      if (wd >= 0) log_->refreshing_on(key);
      const auto dropped = table_.add(key, wd, std::move(served), now_ms);
      for (int gone : dropped) watcher_->remove(gone, this);
    } else if (watcher_ && (request.retry || table_.retry_due(key, now_ms))) {
      auto served = WatchedDirs::served_at(served_now());
      const int wd = watcher_->add(folder.get(), shared_from_this(), std::move(served));
      if (wd < 0) {
        log_->refreshing_off(key, not_watched(errno));
      } else {
        log_->refreshing_on(key);
      }
      table_.watched(key, wd);
    }
    table_.record(request.raw_path, key, name);
  }

  // Watched now: a change since the answer is seen from here on. One made before is told by
  // what the name holds now.
  if (request.answered.kind == Answered::Kind::unknown || !name) return;
  Answered now{};
  if (const UniqueFd entry(
          ::openat(folder.get(), std::string(*name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      entry) {
    now = answered_file(entry.get());
  } else if (errno == ENOENT) {
    now.kind = Answered::Kind::absent;
  } else {
    return;
  }
  if (request.answered.kind == Answered::Kind::absent) {
    // Only what could be served now, in the place the answer looked for it: a folder on the
    // way, or the file itself. A link, a pipe or a file named as a folder was there before.
    const bool last = reached + 1 >= names.size();
    const bool servable = now.type == S_IFDIR ? !last || reached < names.size() : now.type == S_IFREG && last;
    if (now.kind == Answered::Kind::absent || !servable) return;
  } else if (now == request.answered) {
    return;
  }
  announce(key + std::string(*name));
}

void LiveSite::announce(std::string path) {
  asio::post(strand_, [self = shared_from_this(), path = std::move(path)]() mutable {
    self->gather({std::move(path)});
  });
}

void LiveSite::changed(int wd, std::string_view name, std::uint32_t mask) {
  constexpr std::uint32_t entries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  std::vector<std::string> paths;
  // The folder itself, or a folder in it, went, moved or arrived: the watches at and
  // beneath that path stand for other folders now, or none, and the next request of
  // anything there watches afresh.
  const bool moved = name.empty() || ((mask & IN_ISDIR) && (mask & entries));
  if (!moved) {
    std::shared_lock lock(table_mutex_);
    if (!on()) return;
    paths = table_.changed(wd, name, (mask & entries) != 0);
  } else {
    std::unique_lock lock(table_mutex_);
    if (!on()) return;
    paths = table_.changed(wd, name, (mask & entries) != 0);
    const std::string key = table_.key_of(wd);
    // The served folder itself went or moved: the next request opens its path again.
    if (key == "/" && name.empty() && root_folder_) root_folder_->mark_gone(table_folder_.get());
    if (!key.empty()) {
      const std::string beneath = name.empty() ? key : key + std::string(name) + '/';
      auto gone = table_.drop_beneath(beneath);
      if (watcher_)
        for (int each : gone.watches) watcher_->remove(each, this);
      // What was served from beneath it is another folder's now: the tree changed.
      if (gone.dirs > 0 && !name.empty()) paths.push_back(beneath.substr(0, beneath.size() - 1));
    }
  }
  if (paths.empty()) {
    // A change that names nothing served still tells that a burst goes on.
    asio::post(strand_, [self = shared_from_this(), file = std::to_string(wd) + '/' + std::string(name)] {
      self->gathering_.stir(file, Gathering::clock::now());
      self->arm();
    });
    return;
  }
  asio::post(strand_, [self = shared_from_this(), paths = std::move(paths)]() mutable {
    self->gather(std::move(paths));
  });
}

void LiveSite::lost(int wd) {
  std::unique_lock lock(table_mutex_);
  table_.lost(wd);
}

void LiveSite::overflowed() {
  // Which changes were missed is unknown, so the empty path is sent; the script finds that it
  // touches every page.
  asio::post(strand_, [self = shared_from_this()] { self->gather({std::string()}); });
}

void LiveSite::gather(std::vector<std::string> paths) {
  gathering_.add(std::move(paths), Gathering::clock::now());
  arm();
}

// One timer, armed only while changes wait; it wakes at the earliest time they could be due
// and sleeps again when more came meanwhile.
void LiveSite::arm() {
  const auto due = gathering_.due();
  if (armed_ || !due) return;
  if (!timer_) timer_.emplace(strand_);
  timer_->expires_at(*due);
  armed_ = true;
  timer_->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (!self) return;
    // Reset first, or the arm() below would return at once and the waiting changes would never go
    // out.
    self->armed_ = false;
    if (ec) return;
    const auto due = self->gathering_.due();
    if (!due) return;
    // With changes at 0 and 40 ms, the timer set for 50 wakes, finds 90 due and sleeps until then.
    if (Gathering::clock::now() < *due) {
      self->arm();
      return;
    }
    const auto paths = self->gathering_.take();
    if (self->on()) self->log_->publish(paths);
  });
}

}  // namespace tessary::core
