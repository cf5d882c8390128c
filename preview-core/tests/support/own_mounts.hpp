// Test helper: moves the calling thread into a mount namespace of its own, private all the way
// down, so that no mount or unmount elsewhere on the machine reaches it and none it makes
// leaves it; moves it back when it goes. Threads it starts in between (a runtime's) stay in
// that namespace, and /proc/self/mountinfo (the main thread's) shows it while the main thread
// is inside.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tessary::test {

class OwnMounts {
 public:
  OwnMounts() {
    saved_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0 || ::unshare(CLONE_NEWNS) != 0) return;
    entered_ = true;
    ready_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
  // Back only once the threads started inside have ended (the kernel refuses it before); a
  // thread that cannot go back stays in a private copy of the same mounts.
  ~OwnMounts() {
    if (entered_) ::setns(saved_, CLONE_NEWNS);
    if (saved_ >= 0) ::close(saved_);
  }
  OwnMounts(const OwnMounts&) = delete;
  OwnMounts& operator=(const OwnMounts&) = delete;

  // False where this process may not make a namespace (it needs CAP_SYS_ADMIN).
  bool ready() const noexcept { return ready_; }

 private:
  int saved_ = -1;
  bool entered_ = false;
  bool ready_ = false;
};

}  // namespace tessary::test
