#include "tessary/core/async_event.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <vector>

#include "async/async_waiter.hpp"

namespace tessary::core {

namespace asio = boost::asio;
using detail::Waiter;

struct Event::State {
  std::atomic<bool> fired{false};
  std::mutex m;  // guards `waiters`
  std::vector<std::shared_ptr<Waiter>> waiters;

  void forget(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(m);
    std::erase(waiters, w);
  }
};

namespace {

using Timer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                               asio::strand<asio::any_io_executor>>;

// Suspends until the event is set, the timer (if any) expires, or the task is cancelled.
asio::awaitable<boost::system::error_code> suspend(std::shared_ptr<Event::State> state,
                                                   std::shared_ptr<Timer> timer) {
  auto initiate = [captured_state = state, captured_timer = timer](auto handler) {
    // Once the waiter is published it may resume at once on another thread and free the
    // frame that holds this lambda: from here on only locals are used.
    auto state = captured_state;
    auto timer = captured_timer;
    auto waiter = std::make_shared<Waiter>(std::move(handler));
    auto weak = std::weak_ptr(waiter);
    auto stop_timer = [timer] {
      // Timers are not safe to touch from two threads; all of this one's calls go through its strand.
      if (timer) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    };
    detail::on_terminal_cancel(waiter->handler, [state, weak, stop_timer] {
      auto w = weak.lock();
      if (!w || !w->claim()) return;
      state->forget(w);
      stop_timer();
      w->complete(asio::error::operation_aborted);
    });
    // Started before the waiter is published, so that the cancel the resumed coroutine
    // posts to the same strand always comes after it.
    if (timer)
      asio::post(timer->get_executor(), [timer, state, weak] {
        timer->async_wait([state, weak](boost::system::error_code ec) {
          auto w = weak.lock();
          if (ec || !w || !w->claim()) return;
          state->forget(w);
          w->complete(asio::error::timed_out);
        });
      });
    {
      std::lock_guard lock(state->m);
      if (!state->fired.load(std::memory_order_acquire)) {
        // Unless the timer already won: its handler forgets the waiter under this lock.
        if (!waiter->claimed.load(std::memory_order_acquire)) state->waiters.push_back(waiter);
        return;
      }
    }
    if (waiter->claim()) waiter->complete({});
  };
  auto [ec] = co_await detail::suspend_with(std::move(initiate));
  if (timer) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  co_return ec;
}

}  // namespace

Event::Event() : state_(std::make_shared<State>()) {}

void Event::set() {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(state_->m);
    if (state_->fired.exchange(true, std::memory_order_acq_rel)) return;
    woken.swap(state_->waiters);
  }
  for (auto& w : woken)
    if (w->claim()) w->complete({});
}

bool Event::is_set() const noexcept { return state_->fired.load(std::memory_order_acquire); }

asio::awaitable<void> Event::wait() const {
  if (is_set()) co_return;
  auto ec = co_await suspend(state_, nullptr);
  if (ec) throw boost::system::system_error(ec);
}

asio::awaitable<bool> Event::wait_for(std::chrono::steady_clock::duration limit) const {
  if (is_set()) co_return true;
  const auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<Timer>(asio::make_strand(ex), limit);
  auto ec = co_await suspend(state_, std::move(timer));
  if (ec == asio::error::timed_out) co_return false;
  if (ec) throw boost::system::system_error(ec);
  co_return true;
}

}  // namespace tessary::core
