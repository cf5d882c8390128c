// A burst of changes gathered into one event. A short burst is due once 50 ms pass without a
// change. A burst that still runs 300 ms after it began is a build's: it is due once 300 ms
// pass without a change, at the latest 5 s after it began, so that a page does not load half
// of the build. Changes of files no page loaded
// (other files of a watched folder, an editor's temporary files) name nothing but keep a burst
// running: a build that writes the served files among many others gives one event, after its
// last file.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::core {

class Gathering {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr auto quiet = std::chrono::milliseconds(50);
  static constexpr auto longest = std::chrono::milliseconds(300);
  static constexpr auto build_quiet = std::chrono::milliseconds(300);
  static constexpr auto build_longest = std::chrono::seconds(5);
  // Beyond either, naming the paths helps no page: the event names the whole site instead.
  static constexpr std::size_t most_paths = 1024;
  static constexpr std::size_t most_bytes = 64 * 1024;

  // Changes of served paths at `now`.
  void add(std::vector<std::string> paths, clock::time_point now);
  // A change at `now` of `file`, which nothing served. A file written again and again (a log)
  // keeps no burst running: only one that is new to the burst does.
  void stir(std::string_view file, clock::time_point now);
  // When the gathered paths are due; nothing while there are none.
  std::optional<clock::time_point> due() const;
  // The gathered paths, sorted; the gathering starts again empty.
  std::vector<std::string> take();

 private:
  void active(clock::time_point now);

  std::set<std::string> paths_;
  std::size_t bytes_ = 0;
  // The burst: its first and last change, and whether it is a build's.
  std::optional<clock::time_point> first_;
  clock::time_point last_{};
  bool build_ = false;
  std::set<std::string, std::less<>> stirred_;  // by the burst
};

}  // namespace tessary::core
