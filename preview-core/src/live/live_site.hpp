// One preview's live mode: whether it is on, what its answers served, the watches that
// follow from that, the gathering of changes and the event streams. Made for every preview
// (it can be turned on later); while off it holds nothing and costs a flag per request.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "async/pool_share.hpp"
#include "live/change_log.hpp"
#include "live/gathering.hpp"
#include "live/inotify_watcher.hpp"
#include "live/watched_dirs.hpp"
#include "site/folder_root.hpp"
#include "site/request_gate.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

// What an answer served for a request path.
enum class Served {
  file,            // the file the path names
  listing,         // the listing of the folder it names
  folder_or_file,  // a path ending in "/": the folder's index.html, or a file named with a slash
  missing,         // nothing (404 or 403): the nearest folder that exists is watched
};

// What an answer gave of the entry it names, for the look-up to tell whether it changed
// before its folder was watched.
struct Answered {
  enum class Kind { unknown, file, absent } kind = Kind::unknown;
  std::uint64_t inode = 0;
  std::int64_t changed_sec = 0;
  std::uint32_t changed_nsec = 0;
  std::uint64_t size = 0;
  std::uint32_t type = 0;  // S_IFMT bits
  bool operator==(const Answered&) const = default;
};

// The stamp of an open file as the kernel holds it now (no sync); `unknown` on failure.
Answered answered_file(int fd) noexcept;

// What tests look at inside (tests/support/live_site_probe.hpp).
struct LiveSiteProbe;

class LiveSite final : public ChangeSink, public std::enable_shared_from_this<LiveSite> {
 public:
  // Requests whose folders wait to be looked up; beyond, new ones are not followed.
  static constexpr std::size_t most_waiting = 1024;

  static std::shared_ptr<LiveSite> create(SharedDir root, boost::asio::any_io_executor io,
                                          boost::asio::thread_pool::executor_type blocking,
                                          std::size_t dir_limit = WatchedDirs::most_dirs,
                                          std::size_t watch_limit = InotifyWatcher::most_watches);

  bool on() const noexcept { return on_.load(std::memory_order_relaxed); }
  // Follows the folder its handler serves from now on, once, before any request: a folder
  // opened again drops every watch of the old one, and its pages get one reload.
  void follow(const std::shared_ptr<FolderRoot>& root);
  // Turning it off ends its streams and drops its watches.
  void turn(bool on);

  // Called after each answer while on: what `raw_path` (still encoded; `segments` its checked
  // names) served; `file` the answer's open file (or -1), `absent` for a 404. For a path not recorded yet
  // (the first answer of a folder comes before its watch) the look-up compares what it finds with them and
  // announces a change made in between.
  void served(std::string_view raw_path, const Segments& segments, Served what, int file = -1,
              bool absent = false);
  // Nothing when the preview has as many streams as it may hold, or is not live: the change
  // log decides under its own lock, so a stream opened as live is turned off is ended with
  // the others.
  std::shared_ptr<BodyStream> open_stream() { return log_->open_stream(); }

  void changed(int wd, std::string_view name, std::uint32_t mask) override;
  void lost(int wd) override;
  void overflowed() override;

  ~LiveSite() override;

 private:
  friend LiveSiteProbe;

  struct Waiting {
    std::string raw_path;
    Segments segments;
    Served what = Served::file;
    Answered answered{};
    bool retry = false;  // its folder is held unwatched and due to be tried again
  };

  LiveSite(SharedDir root, boost::asio::any_io_executor io, boost::asio::thread_pool::executor_type blocking,
           std::size_t dir_limit, std::size_t watch_limit);
  void look_up_waiting();  // blocking pool
  void look_up(const Waiting& request);
  void gather(std::vector<std::string> paths);  // on strand_
  void announce(std::string path);              // gathers it, from any thread
  void reopened();
  void arm();

  SharedDir root_;
  boost::asio::any_io_executor strand_;  // the gathering's
  boost::asio::any_io_executor io_;
  std::atomic<bool> on_{false};
  std::shared_ptr<ChangeLog> log_ = std::make_shared<ChangeLog>();

  std::shared_mutex table_mutex_;  // guards table_ and watcher_
  WatchedDirs table_;
  // The folder served, once followed, and the one the table's watches are in.
  std::shared_ptr<FolderRoot> root_folder_;
  std::shared_ptr<const OpenFolder> table_folder_;
  // The process's cap, for the watcher this site starts (tests lower it).
  std::size_t watch_limit_;
  std::shared_ptr<InotifyWatcher> watcher_;
  // When a watcher that could not start may be tried again (milliseconds).
  std::int64_t watcher_retry_at_ = 0;

  // One look-up at a time, within the room of every request's blocking jobs, so that a
  // folder whose calls hang holds one thread for it and never the registry's.
  PoolShare walks_;
  std::mutex waiting_mutex_;  // guards waiting_ and looking_
  std::deque<Waiting> waiting_;
  bool looking_ = false;

  // On strand_ only.
  Gathering gathering_;
  std::optional<boost::asio::steady_timer> timer_;
  bool armed_ = false;
};

}  // namespace tessary::core
