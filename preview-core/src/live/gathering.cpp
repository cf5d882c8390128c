/*
 * Tracks one burst of changes by its first and last time: `add` and `stir` both extend it through
 * `active`, `due` derives the deadline from it, and `take` empties everything for the next.
 */
#include "live/gathering.hpp"

#include <algorithm>

namespace tessary::core {

void Gathering::active(clock::time_point now) {
  // A change after the burst's quiet time begins the next burst.
  if (!first_ || now >= last_ + (build_ ? build_quiet : quiet)) {
    first_ = now;
    build_ = false;
    stirred_.clear();
  }
  last_ = now;
  // With changes every 40 ms, the one at 320 ms makes it a build: due moves from 370 to 620 ms.
  if (!build_ && now >= *first_ + longest) build_ = true;
}

void Gathering::add(std::vector<std::string> paths, clock::time_point now) {
  if (paths.empty()) return;
  active(now);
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

void Gathering::stir(std::string_view file, clock::time_point now) {
  const bool running = first_ && now < last_ + (build_ ? build_quiet : quiet);
  // Returns before `last_` moves, so a repeated file cannot postpone the deadline.
  if (running && stirred_.contains(file)) return;
  active(now);
  if (stirred_.size() < most_paths) stirred_.emplace(file);
}

std::optional<Gathering::clock::time_point> Gathering::due() const {
  // Stirred files alone never make an event due.
  if (paths_.empty()) return std::nullopt;
  if (build_) return std::min(last_ + build_quiet, *first_ + build_longest);
  return last_ + quiet;
}

std::vector<std::string> Gathering::take() {
  std::vector<std::string> out(paths_.begin(), paths_.end());
  paths_.clear();
  bytes_ = 0;
  first_.reset();
  build_ = false;
  stirred_.clear();
  return out;
}

}  // namespace tessary::core
