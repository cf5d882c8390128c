// The process's one inotify instance, shared by every live preview and read on the runtime.
// It exists only while a live preview holds it.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary::core {

// What a live preview hears of its watches; called on the watcher's strand.
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // `name` changed in the directory watched as `wd` (empty: the directory itself).
  virtual void changed(int wd, std::string_view name, std::uint32_t mask) = 0;
  // The system dropped the watch (its directory is gone).
  virtual void lost(int wd) = 0;
  // The system's queue overflowed: changes were missed.
  virtual void overflowed() = 0;
};

// When a watched directory was last served, shared by the preview that holds it and the
// watcher, which drops the least recently served directory of any preview at its cap.
using LastServed = std::shared_ptr<const std::atomic<std::uint64_t>>;

class InotifyWatcher : public std::enable_shared_from_this<InotifyWatcher> {
 public:
  // Watches of the whole process, below the system's own limit.
  static constexpr std::size_t most_watches = 16384;

  // The running instance, or a new one read on a strand of `io` holding at most `watch_limit`
  // watches; nothing when the system gives none.
  static std::shared_ptr<InotifyWatcher> shared(const boost::asio::any_io_executor& io,
                                                std::size_t watch_limit = most_watches);
  ~InotifyWatcher();

  // Watches the directory open as `dir` for `sink`, `served` saying when it was last served;
  // -1 when the system refuses it. At the cap the least recently served watch of any sink
  // goes first, and its sinks hear `lost`. Never through a link: the descriptor is the
  // directory itself.
  int add(int dir, const std::shared_ptr<ChangeSink>& sink, LastServed served);
  void remove(int wd, const ChangeSink* sink);

  // The system's limits a live preview can reach: by their names under fs.inotify, and the
  // system's own shortage of files or memory.
  enum class Limit { watches, instances, files };
  // Says once that a limit is reached, naming it; `works_again` says once, after that, that
  // what was short (`passed`) can be had again. Process-wide.
  static void limit_reached(Limit limit);
  static void works_again(Limit passed);

 private:
  struct Subscriber {
    const ChangeSink* id;
    std::weak_ptr<ChangeSink> sink;
    LastServed served;
  };

  InotifyWatcher(boost::asio::any_io_executor strand, int fd, std::size_t watch_limit);
  bool drop_least_recently_served();  // under mutex_
  void wait();
  void read_all();
  std::vector<std::shared_ptr<ChangeSink>> sinks_of(int wd, bool forget);

  boost::asio::any_io_executor strand_;
  boost::asio::posix::stream_descriptor descriptor_;
  std::size_t watch_limit_;
  std::mutex mutex_;  // guards subscribers_; never held while a sink runs
  std::unordered_map<int, std::vector<Subscriber>> subscribers_;
};

}  // namespace tessary::core
