// Test helper: run one coroutine on an executor and block the test thread for its result.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

namespace tessary::test {

// Fails the wait (throws) after `limit`, so a hung coroutine cannot hang the suite.
template <typename T>
T run_sync(boost::asio::any_io_executor ex, boost::asio::awaitable<T> body,
           std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto future = boost::asio::co_spawn(ex, std::move(body), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine timed out");
  return future.get();
}

}  // namespace tessary::test
