// Test helper: moves the calling thread into a new namespace of one kind (network, mounts) and
// back into its old one when it goes. Threads it starts in between (a runtime's) stay in the
// new one.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <string>

namespace tessary::test {

class OwnNamespace {
 public:
  // `kind` names the namespace under /proc/thread-self/ns/, `flag` is its CLONE_NEW… flag.
  OwnNamespace(const char* kind, int flag) : flag_(flag) {
    saved_ = ::open((std::string("/proc/thread-self/ns/") + kind).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = saved_ >= 0 && ::unshare(flag) == 0;
  }
  // Back only once the threads started inside have ended (the kernel refuses it before).
  ~OwnNamespace() {
    if (entered_) ::setns(saved_, flag_);
    if (saved_ >= 0) ::close(saved_);
  }
  OwnNamespace(const OwnNamespace&) = delete;
  OwnNamespace& operator=(const OwnNamespace&) = delete;

  // False where this process may not make one (it needs CAP_SYS_ADMIN).
  bool entered() const noexcept { return entered_; }

 private:
  int flag_;
  int saved_ = -1;
  bool entered_ = false;
};

}  // namespace tessary::test
