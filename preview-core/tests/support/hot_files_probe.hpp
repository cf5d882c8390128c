// What tests look at inside the hot files: the tables' inotify instances, open from a table's
// first kept file for its thread's life (or until a drop of all), by which a live preview's watches are told
// apart from the tables'.
#pragma once

#include <vector>

#include "site/hot_table.hpp"

namespace tessary::core {

struct HotFilesProbe {
  static std::vector<int> inotify_descriptors() {
    std::vector<int> found;
    hot::tables().each([&](hot::Table& table) {
      if (const int fd = table.inotify_descriptor(); fd >= 0) found.push_back(fd);
    });
    return found;
  }
};

}  // namespace tessary::core
