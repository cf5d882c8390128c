/*
 * Collects changed paths in a set, so repeats count once, and derives the due time from the first
 * and last change. Nothing here locks, so calls must not overlap.
 */
#include "live/gathering.hpp"

#include <algorithm>

namespace tessary::core {

void Gathering::add(std::vector<std::string> paths, clock::time_point now) {
  if (paths.empty()) return;
  if (paths_.empty()) first_ = now;
  last_ = now;
  for (auto& path : paths) {
    const std::size_t size = path.size();
    if (paths_.insert(std::move(path)).second) bytes_ += size;
  }
  // The empty path touches every page.
  if (paths_.size() > most_paths || bytes_ > most_bytes) {
    paths_ = {std::string()};
    bytes_ = 0;
  }
}

std::optional<Gathering::clock::time_point> Gathering::due() const {
  if (paths_.empty()) return std::nullopt;
  // A first change at 0 and a last at 280 ms give min(330, 300), so 300.
  return std::min(last_ + quiet, first_ + longest);
}

std::vector<std::string> Gathering::take() {
  std::vector<std::string> out(paths_.begin(), paths_.end());
  paths_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace tessary::core
