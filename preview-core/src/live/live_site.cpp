#include "live/live_site.hpp"

#include <fcntl.h>
#include <sys/inotify.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstring>

#include "site/request_gate.hpp"

namespace tessary::core {

namespace asio = boost::asio;

namespace {

// Seconds are fine enough to tell the least recently served folder.
std::uint64_t served_now() {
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

void LiveSite::turn(bool on) {
  if (on) {
    std::unique_lock lock(table_mutex_);
    if (!watcher_) watcher_ = InotifyWatcher::shared(io_, watch_limit_);
    if (!watcher_) log_->refreshing_off("", not_watched(errno));
    on_.store(true, std::memory_order_relaxed);
    return;
  }
  on_.store(false, std::memory_order_relaxed);
  std::vector<int> held;
  std::shared_ptr<InotifyWatcher> watcher;
  {
    std::unique_lock lock(table_mutex_);
    held = table_.clear();
    watcher = std::move(watcher_);
  }
  if (watcher)
    for (int wd : held) watcher->remove(wd, this);
  log_->end_streams();
}

void LiveSite::served(std::string_view raw_path, Served what) {
  {
    std::shared_lock lock(table_mutex_);
    if (table_.touch(raw_path, served_now())) return;
  }
  {
    std::lock_guard lock(waiting_mutex_);
    if (waiting_.size() >= most_waiting) return;
    waiting_.push_back({std::string(raw_path), what});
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
  const auto segments = parse_path(request.raw_path);
  if (!segments) return;
  const Segments& names = *segments;
  if (request.what == Served::file && names.empty()) return;
  const std::size_t wanted = request.what == Served::file ? names.size() - 1 : names.size();

  UniqueFd folder(::fcntl(root_->get(), F_DUPFD_CLOEXEC, 0));
  if (!folder) return;
  std::size_t reached = 0;
  for (; reached < wanted; ++reached) {
    UniqueFd inner(
        ::openat(folder.get(), names[reached].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) break;
    folder = std::move(inner);
  }

  std::optional<std::string_view> name;
  switch (request.what) {
    case Served::file:
      if (reached < wanted) return;  // changed since the answer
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

  std::unique_lock lock(table_mutex_);
  if (!on()) return;
  if (!table_.knows(key)) {
    auto served = WatchedDirs::stamp(served_now());
    const int wd = watcher_ ? watcher_->add(folder.get(), shared_from_this(), served) : -1;
    if (watcher_ && wd < 0) log_->refreshing_off(key, not_watched(errno));
    if (wd >= 0) log_->refreshing_on(key);
    const auto dropped = table_.add(key, wd, std::move(served));
    for (int gone : dropped) watcher_->remove(gone, this);
  }
  table_.record(request.raw_path, key, name);
}

std::size_t LiveSite::held_dirs() {
  std::shared_lock lock(table_mutex_);
  return table_.size();
}

bool LiveSite::looking_up() {
  std::lock_guard lock(waiting_mutex_);
  return looking_;
}

std::size_t LiveSite::held_watches() {
  std::shared_lock lock(table_mutex_);
  return table_.watch_count();
}

void LiveSite::changed(int wd, std::string_view name, std::uint32_t mask) {
  constexpr std::uint32_t entries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  std::vector<std::string> paths;
  {
    std::shared_lock lock(table_mutex_);
    if (!on()) return;
    paths = table_.changed(wd, name, (mask & entries) != 0);
  }
  if (name.empty()) {
    // The folder went or moved: its watch no longer stands for its path.
    std::unique_lock lock(table_mutex_);
    table_.lost(wd);
    if (watcher_) watcher_->remove(wd, this);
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
    self->armed_ = false;
    if (ec) return;
    const auto due = self->gathering_.due();
    if (!due) return;
    if (Gathering::clock::now() < *due) {
      self->arm();
      return;
    }
    const auto paths = self->gathering_.take();
    if (self->on()) self->log_->publish(paths);
  });
}

}  // namespace tessary::core
