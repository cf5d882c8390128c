// Test helper: lowers this process's soft descriptor limit to a few above what is open now,
// and puts it back when it goes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "tessary/core/unique_fd.hpp"

namespace tessary::test {

// The undefined-behaviour checks test whether memory is readable through a pipe of their own;
// with no descriptor left they report virtual calls as made on bad objects. Tests that fill
// the table, of this process or of a child of the same build, run in the normal build only.
inline constexpr bool sanitizers_need_descriptors =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif
inline constexpr const char* needs_free_descriptors =
    "needs descriptors the sanitizers take; runs in the normal build";

// Opens descriptors into `held` until the table has none left.
inline void take_every_free_descriptor(std::vector<core::UniqueFd>& held) {
  while (core::UniqueFd fd{::open("/dev/null", O_RDONLY | O_CLOEXEC)}) held.push_back(std::move(fd));
}

class DescriptorCeiling {
 public:
  explicit DescriptorCeiling(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest_open() + 1 + spare);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorCeiling() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorCeiling(const DescriptorCeiling&) = delete;
  DescriptorCeiling& operator=(const DescriptorCeiling&) = delete;

 private:
  static int highest_open() {
    int highest = 2;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
      ::closedir(dir);
    }
    return highest;
  }
  rlimit saved_{};
};

}  // namespace tessary::test
