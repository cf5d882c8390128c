// Test helper: moves the calling thread into a mount namespace of its own, private all the way
// down, so that no mount or unmount elsewhere on the machine reaches it and none it makes
// leaves it; moves it back when it goes. Threads it starts in between (a runtime's) stay in
// that namespace, and /proc/self/mountinfo (the main thread's) shows it while the main thread
// is inside; a thread that cannot go back stays in a private copy of the same mounts.
#pragma once

#include <sys/mount.h>

#include "own_namespace.hpp"

namespace tessary::test {

class OwnMounts {
 public:
  OwnMounts() {
    ready_ = mounts_.entered() && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }

  // False where this process may not make a namespace (it needs CAP_SYS_ADMIN).
  bool ready() const noexcept { return ready_; }

 private:
  OwnNamespace mounts_{"mnt", CLONE_NEWNS};
  bool ready_ = false;
};

}  // namespace tessary::test
