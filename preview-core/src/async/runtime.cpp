#include "tessary/core/runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include "tessary/core/pool_reserve.hpp"

namespace tessary::core {
namespace {

// The cores this process may run on (its affinity mask, which taskset and cgroups narrow),
// not merely those the machine has.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Measured under many small requests: every job handed to a sleeping thread costs a futex wake
// and a context switch, and both Asio schedulers wake a sleeper whenever one exists. So only
// as many threads as keep busy: half the cores for the loop; for the pool, whose jobs are
// mostly a few system calls, an eighth of them take work and the rest wait in reserve for
// long or stuck jobs.
unsigned default_workers() { return std::max(2u, usable_cores() / 2); }
unsigned active_blocking() { return std::max(2u, usable_cores() / 8); }
unsigned max_blocking() { return std::max(4u, usable_cores()); }

// sendfile(2) to a peer that has gone raises SIGPIPE, which would end the process; blocked
// here, the call just fails with EPIPE and only that connection ends.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

void raise_descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()), pool_(blocking_threads != 0 ? blocking_threads : max_blocking()) {
  if (blocking_threads == 0)
    boost::asio::use_service<PoolReserve>(pool_).hold(pool_, max_blocking(),
                                                      max_blocking() - active_blocking());
  const unsigned n = workers != 0 ? workers : default_workers();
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
  boost::asio::use_service<PoolReserve>(pool_).release_all();
  pool_.stop();
  pool_.join();
}

}  // namespace tessary::core
