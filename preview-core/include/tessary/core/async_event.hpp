// A one-shot event: set once, awaited by any number of tasks, with or without a time
// limit. Copies share one state, so a copy can be handed to the task that waits on it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace tessary::core {

class Event {
 public:
  Event();

  void set();  // wakes every waiter; later calls do nothing
  bool is_set() const noexcept;

  // Both throw operation_aborted when the waiting task is cancelled.
  boost::asio::awaitable<void> wait() const;
  // True when the event was set, false when the time ran out first.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit) const;

  struct State;  // opaque

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessary::core
