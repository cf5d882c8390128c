#include "live/gathering.hpp"

#include <algorithm>

namespace tessary::core {

void Gathering::add(std::vector<std::string> paths, clock::time_point now) {
  if (paths.empty()) return;
  if (paths_.empty()) first_ = now;
  last_ = now;
  for (auto& path : paths) paths_.insert(std::move(path));
  // So many that naming them helps no page: the empty path touches every page.
  if (paths_.size() > most_paths) paths_ = {std::string()};
}

std::optional<Gathering::clock::time_point> Gathering::due() const {
  if (paths_.empty()) return std::nullopt;
  return std::min(last_ + quiet, first_ + longest);
}

std::vector<std::string> Gathering::take() {
  std::vector<std::string> out(paths_.begin(), paths_.end());
  paths_.clear();
  return out;
}

}  // namespace tessary::core
