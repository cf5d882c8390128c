// A handle on a spawned coroutine: ask whether it ended, wait for it (with a limit), or
// abort it. An aborted task ends at its next suspension point. Copies share the task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace tessary::core {

class Task {
 public:
  Task() = default;  // no task; counts as ended

  // Runs `body` on a strand of its own on `ex`. `on_end`, if given, runs once after the body
  // ended in any way (returned, threw, was aborted), before the task counts as ended.
  // Failures of the body are swallowed.
  static Task spawn(boost::asio::any_io_executor ex, boost::asio::awaitable<void> body,
                    std::function<void()> on_end = {});

  // The strand the body runs on: whatever touches the body's state from outside goes there.
  boost::asio::any_io_executor executor() const;
  bool ended() const noexcept;
  void abort();
  boost::asio::awaitable<void> wait() const;
  // True when the task ended within `limit`.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessary::core
