// The one reader of an inotify instance's queue, for the hot files' instances and the live
// preview's: each event whole, the name without its padding.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tessary::core {

struct InotifyEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::string_view name;  // empty for the watched object itself
};

enum class QueueRead {
  emptied,  // read to its end (the instance is non-blocking)
  failed,   // a read failed: what it held is unknown
  stopped,  // `each` asked to stop
};

// Reads the non-blocking instance `fd` into `buffer` until its queue is empty, calling
// `each(const InotifyEvent&)` for every event; `each` returns false to stop.
template <typename Each>
QueueRead read_inotify_queue(int fd, std::span<char> buffer, Each&& each) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return QueueRead::emptied;
    if (n <= 0) return QueueRead::failed;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event head;
      std::memcpy(&head, buffer.data() + at, sizeof head);
      const char* name = buffer.data() + at + sizeof head;
      at += static_cast<ssize_t>(sizeof head + head.len);
      if (at > n) return QueueRead::failed;
      // The name is padded with zero bytes to its length.
      const InotifyEvent event{head.wd, head.mask, head.len ? std::string_view(name) : std::string_view()};
      if (!each(event)) return QueueRead::stopped;
    }
  }
}

}  // namespace tessary::core
