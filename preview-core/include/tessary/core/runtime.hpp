// The one asynchronous runtime of the process: worker threads running an io_context, and
// the blocking pool that takes every file-system and interface-enumeration call.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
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
  ~Runtime();  // stops the loop and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() noexcept { return io_; }
  boost::asio::any_io_executor executor() noexcept { return io_.get_executor(); }
  boost::asio::thread_pool& blocking() noexcept { return pool_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_;
  std::vector<std::jthread> workers_;
};

}  // namespace tessary::core
