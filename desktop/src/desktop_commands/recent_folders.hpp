// The folders last previewed from the main window, newest first, which the add dialog offers
// again. Kept in the state file under "recentFolders"; nothing is restarted from it.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace tessary::desktop {

inline constexpr std::size_t most_recent_folders = 8;

// `list` with `folder` moved to its front, any earlier copy dropped, and at most
// most_recent_folders kept.
std::vector<std::string> with_recent(std::vector<std::string> list, std::string folder);

// The list a state file holds: absolute paths only, newest first, each once, at most
// most_recent_folders. Anything else in the value is skipped, as the file may be damaged.
std::vector<std::string> recent_folders_from_json(const boost::json::value* value);
boost::json::value recent_folders_to_json(const std::vector<std::string>& list);

// Those of `list` that are still folders. Stats each one, so it belongs off the main thread:
// a folder on a stalled mount would freeze the window.
std::vector<std::string> still_present(std::vector<std::string> list);

// The list of a running program; any thread.
class RecentFolders {
 public:
  // A successful start of `folder`: unless the core could only name it lossily (not UTF-8,
  // so the page could not hand it back).
  void record(const std::string& folder);
  // The saved list, checked off the main thread once the program runs: it goes after the
  // folders already started in this run.
  void adopt_saved(const std::vector<std::string>& saved);
  std::vector<std::string> list() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> folders_;
};

}  // namespace tessary::desktop
