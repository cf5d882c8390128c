// Test helper: run one coroutine on an executor and block the test thread for its result.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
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

// Waits until `holds` does, at most `limit`; whether it did.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(5)))
    if (holds()) return true;
  return holds();
}

}  // namespace tessary::test
