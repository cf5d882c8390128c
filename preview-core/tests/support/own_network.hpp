// Test helper: moves the calling thread into a network namespace of its own, with loopback up
// and the given IPv4 addresses on it, and moves it back when it goes. Threads it starts in
// between (a runtime's) stay in that namespace, so a server and its clients there can use
// addresses outside loopback without any traffic leaving the namespace.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace tessary::test {

class OwnNetwork {
 public:
  explicit OwnNetwork(std::initializer_list<const char*> addresses) {
    saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    std::string setup = "ip link set lo up";
    for (const char* address : addresses)
      (setup += " && ip addr add ") += std::string(address) + "/32 dev lo";
    ready_ = std::system((setup + " >/dev/null 2>&1").c_str()) == 0;
  }
  ~OwnNetwork() {
    if (entered_) ::setns(saved_, CLONE_NEWNET);
    if (saved_ >= 0) ::close(saved_);
  }
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;

  // False where this process may not make a namespace (it needs CAP_SYS_ADMIN) or set it up.
  bool ready() const noexcept { return ready_; }

 private:
  int saved_ = -1;
  bool entered_ = false;
  bool ready_ = false;
};

}  // namespace tessary::test
