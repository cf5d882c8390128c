#include "runtime.hpp"

#include <algorithm>

namespace tessary::core {
namespace {

unsigned or_cores(unsigned n, unsigned floor) {
  return n != 0 ? n : std::max(floor, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()), pool_(or_cores(blocking_threads, 4)) {
  const unsigned n = or_cores(workers, 2);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  workers_.clear();  // joins
  pool_.stop();
  pool_.join();
}

}  // namespace tessary::core
