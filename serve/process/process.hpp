// What both modes of tessary-serve do around their work: wait for SIGINT or SIGTERM, print a
// failure as "CODE: message", and shut the registry down.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>

#include "tessary/core/error.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::serve::process {

// Blocks SIGINT and SIGTERM in the calling thread. Made before any other thread starts, every
// thread inherits the mask, so only `wait` receives them.
class StopSignals {
 public:
  StopSignals();
  void wait() const;  // returns once one of them has arrived

 private:
  sigset_t set_;
};

// Runs `work` on the runtime and waits for it on this thread.
template <typename T>
T run(core::Runtime& runtime, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(runtime.executor(), std::move(work), boost::asio::use_future).get();
}

// "CODE: message" on standard error.
void print_failure(core::Error error);

// Stops every preview and closes the registry; returns once it has.
void shut_down(core::Runtime& runtime, core::PreviewManager& manager);

}  // namespace tessary::serve::process
