#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "site/hot_table.hpp"
#include "site/inotify_queue.hpp"

namespace tessary::core::hot {

std::size_t queue_limit() {
  std::size_t limit = 16384;  // the kernel's default
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  return limit;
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

}  // namespace tessary::core::hot
