// What tests look at inside a live site: the directories and watches it holds, and whether
// look-ups still wait.
#pragma once

#include <cstddef>
#include <mutex>
#include <shared_mutex>

#include "live/live_site.hpp"

namespace tessary::core {

struct LiveSiteProbe {
  static std::size_t held_dirs(LiveSite& site) {
    std::shared_lock lock(site.table_mutex_);
    return site.table_.size();
  }
  static std::size_t held_watches(LiveSite& site) {
    std::shared_lock lock(site.table_mutex_);
    return site.table_.watch_count();
  }
  static bool looking_up(LiveSite& site) {
    std::lock_guard lock(site.waiting_mutex_);
    return site.looking_;
  }
};

}  // namespace tessary::core
