// A burst of changes gathered into one event: it is due once 50 ms pass without a change, or
// 300 ms after the first, whichever comes first.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessary::core {

class Gathering {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr auto quiet = std::chrono::milliseconds(50);
  static constexpr auto longest = std::chrono::milliseconds(300);
  // Beyond either, naming the paths helps no page: the event names the whole site instead.
  static constexpr std::size_t most_paths = 1024;
  static constexpr std::size_t most_bytes = 64 * 1024;

  void add(std::vector<std::string> paths, clock::time_point now);
  // When the gathered paths are due; nothing while there are none.
  std::optional<clock::time_point> due() const;
  // The gathered paths, sorted; the gathering starts again empty.
  std::vector<std::string> take();

 private:
  std::set<std::string> paths_;
  std::size_t bytes_ = 0;
  clock::time_point first_{}, last_{};
};

}  // namespace tessary::core
