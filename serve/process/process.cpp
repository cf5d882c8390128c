/*
 * Keeps the stop signals blocked so that they stay pending until `wait` collects one
 * synchronously, with no handler involved.
 */
#include "process.hpp"

#include <pthread.h>

#include <cstdio>

namespace tessary::serve::process {

StopSignals::StopSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

void StopSignals::wait() const {
  int received = 0;
  // `sigwait` returns an error number on failure, hence the retry until it gives zero.
  while (sigwait(&set_, &received) != 0) {
  }
}

void print_failure(core::Error error) {
  std::fprintf(stderr, "%s: %s\n", core::code(error).data(), core::message(error).data());
}

void shut_down(core::Runtime& runtime, core::PreviewManager& manager) { run(runtime, manager.shutdown()); }

}  // namespace tessary::serve::process
