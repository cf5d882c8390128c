// The one asynchronous runtime of the process: worker threads each running a scheduler of
// their own, and the blocking pool that takes every file-system and interface-enumeration call.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace tessary::core {

// Raises this process's soft limit of open descriptors to its hard limit, as servers that
// hold many connections do; the common soft limit of 1024 lets a few clients fill it.
void raise_descriptor_limit() noexcept;

class Runtime {
 public:
  // Zero picks a count from the cores this process may use.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();  // stops every scheduler and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The scheduler of registry operations and commands.
  boost::asio::any_io_executor executor() noexcept { return schedulers_.front()->get_executor(); }
  // The schedulers by turn, one per admitted connection. Safe from any thread.
  boost::asio::any_io_executor next_executor() noexcept;
  boost::asio::thread_pool& blocking() noexcept { return pool_; }

 private:
  // An io_context whose services can be shut down before any of them is destroyed: handlers
  // of one scheduler may own objects of another.
  struct Scheduler : boost::asio::io_context {
    Scheduler() : boost::asio::io_context(1) {}
    using boost::asio::execution_context::shutdown;
  };

  std::vector<std::unique_ptr<Scheduler>> schedulers_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::atomic<std::size_t> turn_{0};
  boost::asio::thread_pool pool_;
  std::vector<std::jthread> workers_;
};

}  // namespace tessary::core
