// Test helper: an executor over an io_context that holds every handler given to it until the
// test lets it run. I/O still completes in the io_context, but what waits for it runs only when
// the test says, so a test can put something of its own before it, e.g. on a strand.
#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <functional>
#include <utility>

namespace tessary::test {

class HeldHandlers {
 public:
  explicit HeldHandlers(boost::asio::io_context& io) : io_(io) {}
  HeldHandlers(const HeldHandlers&) = delete;
  HeldHandlers& operator=(const HeldHandlers&) = delete;

  class Executor {
   public:
    explicit Executor(HeldHandlers& owner) noexcept : owner_(&owner) {}

    boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept { return owner_->io_; }
    static constexpr auto query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    template <class F>
    void execute(F&& f) const {
      owner_->held_.emplace_back(std::forward<F>(f));
    }
    bool operator==(const Executor&) const noexcept = default;

   private:
    HeldHandlers* owner_;
  };

  Executor executor() noexcept { return Executor(*this); }

  // Completes what the io_context has ready; what waits for it is held.
  void poll_io() {
    io_.restart();
    io_.poll();
  }
  // Runs what is held, and what that adds, until nothing is; how many ran.
  std::size_t run_held() {
    std::size_t ran = 0;
    while (!held_.empty()) {
      auto next = std::move(held_.front());
      held_.pop_front();
      next();
      ++ran;
    }
    return ran;
  }
  // Both, until neither has anything left to do.
  void settle() {
    do poll_io();
    while (run_held() > 0);
  }

 private:
  boost::asio::io_context& io_;
  std::deque<std::move_only_function<void()>> held_;
};

}  // namespace tessary::test
