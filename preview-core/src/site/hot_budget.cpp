#include "site/hot_budget.hpp"

#include <algorithm>
#include <fstream>

#include "site/hot_files.hpp"

namespace tessary::core::hot {

std::size_t watch_budget() {
  std::size_t limit = HotFiles::max_watches * 8;
  // The user's limit in the initial namespace and in this process's own.
  for (const char* path : {"/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches"}) {
    std::ifstream in(path);
    std::size_t value = 0;
    if (in >> value) limit = std::min(limit, value);
  }
  return limit / 8;
}

}  // namespace tessary::core::hot
