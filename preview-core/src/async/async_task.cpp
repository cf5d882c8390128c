/*
 * Runs a coroutine on a strand of its own and lets other code cancel it or wait for its end. The
 * task handle and the completion handler share one state, so the event outlives a dropped handle.
 * An abort travels through the strand to the coroutine, whose completion then sets the event that
 * the waiting calls look at. A handle without state counts as already ended.
 */
#include "tessary/core/async_task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <exception>

#include "tessary/core/async_event.hpp"

namespace tessary::core {

namespace asio = boost::asio;

struct Task::State {
  explicit State(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}

  asio::strand<asio::any_io_executor> strand;
  // Emitted only on the strand: the coroutine installs its slots there too.
  asio::cancellation_signal abort;
  Event done;
};

Task Task::spawn(asio::any_io_executor ex, asio::awaitable<void> body, std::function<void()> on_end) {
  Task task;
  task.state_ = std::make_shared<State>(std::move(ex));
  auto& state = *task.state_;
  asio::co_spawn(state.strand, std::move(body),
                 asio::bind_cancellation_slot(
                     state.abort.slot(), [s = task.state_, on_end = std::move(on_end)](std::exception_ptr) {
                       // The hook first: whoever waits for the end also sees what the hook did.
                       if (on_end) on_end();
                       s->done.set();
                     }));
  return task;
}

asio::any_io_executor Task::executor() const {
  if (!state_) return {};
  return state_->strand;
}

bool Task::ended() const noexcept { return !state_ || state_->done.is_set(); }

void Task::abort() {
  if (!state_) return;
  // Callers may be on another thread, so the emit is moved to the strand; the captured pointer
  // keeps the signal alive until it runs.
  asio::post(state_->strand, [s = state_] {
    if (!s->done.is_set()) s->abort.emit(asio::cancellation_type::terminal);
  });
}

asio::awaitable<void> Task::wait() const {
  if (state_) co_await state_->done.wait();
}

asio::awaitable<bool> Task::wait_for(std::chrono::steady_clock::duration limit) const {
  if (!state_) co_return true;
  co_return co_await state_->done.wait_for(limit);
}

}  // namespace tessary::core
