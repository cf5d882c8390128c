// Test helper: moves the calling thread into a network namespace of its own, with loopback up
// and the given IPv4 addresses on it, and moves it back when it goes. Threads it starts in
// between (a runtime's) stay in that namespace, so a server and its clients there can use
// addresses outside loopback without any traffic leaving the namespace.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "own_namespace.hpp"

namespace tessary::test {

class OwnNetwork {
 public:
  explicit OwnNetwork(std::initializer_list<const char*> addresses) {
    if (!network_.entered()) return;
    std::string setup = "ip link set lo up";
    for (const char* address : addresses)
      (setup += " && ip addr add ") += std::string(address) + "/32 dev lo";
    ready_ = std::system((setup + " >/dev/null 2>&1").c_str()) == 0;
  }

  // False where this process may not make a namespace (it needs CAP_SYS_ADMIN) or set it up.
  bool ready() const noexcept { return ready_; }

 private:
  OwnNamespace network_{"net", CLONE_NEWNET};
  bool ready_ = false;
};

}  // namespace tessary::test
