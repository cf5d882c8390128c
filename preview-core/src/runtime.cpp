#include "runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <csignal>

namespace tessary::core {
namespace {

unsigned or_cores(unsigned n, unsigned floor) {
  return n != 0 ? n : std::max(floor, std::thread::hardware_concurrency());
}

// sendfile(2) to a peer that has gone raises SIGPIPE, which would end the process; blocked
// here, the call just fails with EPIPE and only that connection ends.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()), pool_(or_cores(blocking_threads, 4)) {
  const unsigned n = or_cores(workers, 2);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i)
    workers_.emplace_back([this] {
      block_sigpipe();
      io_.run();
    });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  workers_.clear();  // joins
  pool_.stop();
  pool_.join();
}

}  // namespace tessary::core
