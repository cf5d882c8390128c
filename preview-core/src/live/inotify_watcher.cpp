#include "live/inotify_watcher.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "site/inotify_queue.hpp"

namespace tessary::core {

namespace asio = boost::asio;

namespace {

// A file is announced once written and closed or renamed into place, never while it is
// being written; entries that come and go change listings and bring missing files.
constexpr std::uint32_t live_watch_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                            IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                            IN_EXCL_UNLINK;

std::mutex instance_mutex;
std::weak_ptr<InotifyWatcher> instance;

// The limit said to be reached last, until refreshing works again.
std::mutex said_mutex;
std::optional<InotifyWatcher::Limit> limit_said;

}  // namespace

std::shared_ptr<InotifyWatcher> InotifyWatcher::shared(const asio::any_io_executor& io,
                                                       std::size_t watch_limit) {
  std::lock_guard lock(instance_mutex);
  if (auto running = instance.lock()) return running;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    // EMFILE is also a full descriptor table, which answers 503 elsewhere; here the user's
    // instances are the likely cause.
    const int error = errno;  // kept for the caller, who tells the pages why
    limit_reached(error == EMFILE ? Limit::instances : Limit::files);
    errno = error;
    return nullptr;
  }
  works_again(Limit::instances);
  works_again(Limit::files);
  std::shared_ptr<InotifyWatcher> made(new InotifyWatcher(asio::make_strand(io), fd, watch_limit));
  instance = made;
  made->wait();
  return made;
}

InotifyWatcher::InotifyWatcher(asio::any_io_executor strand, int fd, std::size_t watch_limit)
    : strand_(std::move(strand)), descriptor_(strand_, fd), watch_limit_(watch_limit) {}

InotifyWatcher::~InotifyWatcher() {
  boost::system::error_code ignored;
  descriptor_.close(ignored);  // with it go all its watches
}

void InotifyWatcher::limit_reached(Limit limit) {
  std::lock_guard lock(said_mutex);
  if (limit_said == limit) return;
  limit_said = limit;
  const char* text = nullptr;
  switch (limit) {
    case Limit::watches:
      text =
          "tessary: live preview: the system's limit of file watches is reached "
          "(fs.inotify.max_user_watches); "
          "changes in folders served meanwhile are not seen until they are served again with watches to "
          "spare\n";
      break;
    case Limit::instances:
      text =
          "tessary: live preview: the system's limit of inotify instances is reached "
          "(fs.inotify.max_user_instances); live previews refresh nothing until one can be had\n";
      break;
    case Limit::files:
      text =
          "tessary: live preview: the system could make no inotify instance (its open files, fs.file-max, or "
          "its memory); live previews refresh nothing until one can be had\n";
      break;
  }
  std::fputs(text, stderr);
}

void InotifyWatcher::works_again(Limit passed) {
  std::lock_guard lock(said_mutex);
  // A new instance says nothing of watches; a new watch needed an instance too.
  if (!limit_said || (*limit_said != passed && passed != Limit::watches)) return;
  limit_said.reset();
  std::fputs("tessary: live preview: file watches can be had again; refreshing works again\n", stderr);
}

int InotifyWatcher::add(int dir, const std::shared_ptr<ChangeSink>& sink, LastServed served) {
  std::lock_guard lock(mutex_);
  while (subscribers_.size() >= watch_limit_)
    if (!drop_least_recently_served()) return -1;
  // Through the descriptor the walk opened, so no part of the path can have become a link.
  const std::string path = "/proc/self/fd/" + std::to_string(dir);
  const int wd = ::inotify_add_watch(descriptor_.native_handle(), path.c_str(), live_watch_events);
  if (wd < 0) {
    const int error = errno;  // the caller tells the pages why; the message must not change it
    if (error == ENOSPC) limit_reached(Limit::watches);
    errno = error;
    return -1;
  }
  works_again(Limit::watches);
  auto& list = subscribers_[wd];
  if (std::ranges::none_of(list, [&](const Subscriber& s) { return s.id == sink.get(); }))
    list.push_back({sink.get(), sink, std::move(served)});
  return wd;
}

bool InotifyWatcher::drop_least_recently_served() {
  // A directory two previews share counts as served when either last served it.
  const auto last_served = [](const std::vector<Subscriber>& list) {
    std::uint64_t last = 0;
    for (const auto& s : list) last = std::max(last, s.served->load(std::memory_order_relaxed));
    return last;
  };
  // If one directory's stamps are 10 and 90 it counts as 90, so another last served at 40 goes
  // first. The scan covers every watch, but runs only at the cap.
  const auto oldest = std::ranges::min_element(subscribers_, {},
                                               [&](const auto& entry) { return last_served(entry.second); });
  if (oldest == subscribers_.end()) return false;
  const int wd = oldest->first;
  std::vector<std::weak_ptr<ChangeSink>> told;
  for (auto& s : oldest->second) told.push_back(std::move(s.sink));
  subscribers_.erase(oldest);
  ::inotify_rm_watch(descriptor_.native_handle(), wd);
  // Later, on the strand: the sink that asked for room may hold its own lock now.
  asio::post(strand_, [wd, told = std::move(told)] {
    for (const auto& weak : told)
      if (auto sink = weak.lock()) sink->lost(wd);
  });
  return true;
}

void InotifyWatcher::remove(int wd, const ChangeSink* sink) {
  std::lock_guard lock(mutex_);
  const auto it = subscribers_.find(wd);
  if (it == subscribers_.end()) return;
  // Matched by address, because a sink calling from its destructor can no longer be reached
  // through its weak pointer.
  std::erase_if(it->second, [sink](const Subscriber& s) { return s.id == sink; });
  // The kernel's watch goes only with its last subscriber; another preview may still need it.
  if (!it->second.empty()) return;
  subscribers_.erase(it);
  ::inotify_rm_watch(descriptor_.native_handle(), wd);
}

void InotifyWatcher::wait() {
  // One wait serves one wake-up, so the handler arms the next after reading. It holds only a weak
  // pointer, or the pending wait would keep the instance alive.
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read,
                         [weak = weak_from_this()](boost::system::error_code ec) {
                           auto self = weak.lock();
                           if (ec || !self) return;
                           self->read_all();
                           self->wait();
                         });
}

std::vector<std::shared_ptr<ChangeSink>> InotifyWatcher::sinks_of(int wd, bool forget) {
  std::vector<std::shared_ptr<ChangeSink>> out;
  std::lock_guard lock(mutex_);
  // A negative number asks for every live sink, each once, though a sink may hold many
  // directories.
  if (wd < 0) {
    for (auto& [each, list] : subscribers_)
      for (auto& s : list)
        if (auto sink = s.sink.lock(); sink && std::ranges::find(out, sink) == out.end()) out.push_back(sink);
    return out;
  }
  const auto it = subscribers_.find(wd);
  if (it == subscribers_.end()) return out;
  for (auto& s : it->second)
    if (auto sink = s.sink.lock()) out.push_back(std::move(sink));
  // After IN_IGNORED the kernel has already dropped the watch, so the entry goes without
  // inotify_rm_watch.
  if (forget) subscribers_.erase(it);
  return out;
}

void InotifyWatcher::read_all() {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  // Drained, or nothing more to learn from a failed read.
  read_inotify_queue(descriptor_.native_handle(), buffer, [&](const InotifyEvent& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      for (auto& sink : sinks_of(-1, false)) sink->overflowed();
      return true;
    }
    const bool gone = event.mask & IN_IGNORED;
    for (auto& sink : sinks_of(event.wd, gone)) {
      if (gone)
        sink->lost(event.wd);
      else
        sink->changed(event.wd, event.name, event.mask);
    }
    return true;
  });
}

}  // namespace tessary::core
