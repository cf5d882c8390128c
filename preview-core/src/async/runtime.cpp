#include "tessary/core/runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <csignal>

#include "async/pool_share.hpp"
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

// Measured under many small requests. Workers: one per core up to four; beyond that every
// thread of the process contends for the kernel's one descriptor table (each request opens
// and closes a file), so one more for every two cores. The pool: every job handed to a
// sleeping thread costs a futex wake and a context switch, and Asio's schedulers wake a
// sleeper whenever one exists; its jobs are mostly a few system calls, so an eighth of the
// cores take work and the rest wait in reserve for long or stuck jobs.
unsigned default_workers() {
  const unsigned cores = usable_cores();
  return cores <= 4 ? cores : 4 + (cores - 4) / 2;
}
unsigned active_blocking() { return std::max(2u, usable_cores() / 8); }
unsigned max_blocking() { return std::max(4u, usable_cores()); }

// Two threads are never taken by requests: the registry's jobs (folder preparation,
// addresses) and the updater's run there however many requests wait for a slow disk.
std::size_t request_room(unsigned threads) { return threads > 2 ? threads - 2 : threads; }

// A write to a reader that has gone (sendfile(2) to a peer, a line to a closed standard
// output) raises SIGPIPE, which would end the process. Ignored, the call just fails with EPIPE
// and only that connection ends. The one place the program handles it, for every thread
// (GLib's sockets ignore it process-wide too).
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace

void raise_descriptor_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : pool_(blocking_threads != 0 ? blocking_threads : max_blocking()) {
  ignore_sigpipe();
  boost::asio::use_service<RequestRoom>(pool_).share().set_limit(
      request_room(blocking_threads != 0 ? blocking_threads : max_blocking()));
  if (blocking_threads == 0)
    boost::asio::use_service<PoolReserve>(pool_).hold(pool_, max_blocking(),
                                                      max_blocking() - active_blocking());
  const unsigned n = workers != 0 ? workers : default_workers();
  schedulers_.reserve(n);
  work_.reserve(n);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    auto& io = *schedulers_.emplace_back(std::make_unique<Scheduler>());
    work_.emplace_back(io.get_executor());
    // A timer's service opens the scheduler's reactor (its epoll, event and timer
    // descriptors) now, not on the first connection dealt there: whatever a preview opens
    // later is its own and closes with it.
    boost::asio::steady_timer{io};
  }
  for (auto& scheduler : schedulers_) workers_.emplace_back([&io = *scheduler] { io.run(); });
}

boost::asio::any_io_executor Runtime::next_executor() noexcept {
  const auto i = turn_.fetch_add(1, std::memory_order_relaxed) % schedulers_.size();
  return schedulers_[i]->get_executor();
}

Runtime::~Runtime() {
  work_.clear();
  for (auto& scheduler : schedulers_) scheduler->stop();
  workers_.clear();  // joins
  boost::asio::use_service<PoolReserve>(pool_).release_all();
  pool_.stop();
  pool_.join();
  // Every scheduler's pending handlers go before any scheduler is destroyed.
  for (auto& scheduler : schedulers_) scheduler->shutdown();
}

}  // namespace tessary::core
