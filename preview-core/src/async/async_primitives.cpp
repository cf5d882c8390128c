/*
 * Gives coroutines a mutex that queues its waiters, and a reader-writer lock and a semaphore taken
 * here by attempts that succeed or fail at once. Each keeps its state behind a shared pointer that
 * its guards hold too, so a guard may outlive the object that issued it. A guard gives back what
 * it holds when destroyed or assigned over. The mutex state needs a lock because flag and queue
 * change together; the other two fit in one atomic number.
 */
#include "tessary/core/async_primitives.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <deque>
#include <mutex>

#include "async/async_waiter.hpp"

namespace tessary::core {

namespace asio = boost::asio;
using detail::Waiter;

struct AsyncMutex::State {
  std::mutex m;  // held only to touch the fields below, never across a wait
  bool locked = false;
  std::deque<std::shared_ptr<Waiter>> queue;

  // Hands the mutex straight to the first waiter it can claim: `locked` stays true throughout, so
  // no try_lock() can slip in between. With B and C queued and B already cancelled, B is dropped
  // and C resumes as owner.
  void unlock() {
    std::unique_lock lock(m);
    while (!queue.empty()) {
      auto next = std::move(queue.front());
      queue.pop_front();
      // A waiter that lost to its canceller is skipped; the mutex stays locked for the next.
      if (next->claim()) {
        lock.unlock();
        next->complete({});
        return;
      }
    }
    locked = false;
  }
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}
AsyncMutex::~AsyncMutex() = default;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  // Without this check a self-assignment would release a lock the guard still claims to hold.
  if (this != &other) {
    if (state_) state_->unlock();
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (state_) state_->unlock();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->m);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  // The coroutine's own reference keeps the state alive while it waits.
  auto state = state_;
  auto initiate = [captured = state](auto handler) {
    // Once the waiter is queued it may resume at once on another thread and free the frame
    // that holds this lambda: from here on only locals are used.
    auto state = captured;
    auto waiter = std::make_shared<Waiter>(std::move(handler));
    // Cancellation and unlock() race for claim(); the winner alone completes the waiter.
    detail::on_terminal_cancel(waiter->handler, [state, weak = std::weak_ptr(waiter)] {
      auto w = weak.lock();
      if (!w || !w->claim()) return;
      {
        std::lock_guard lock(state->m);
        std::erase(state->queue, w);
      }
      w->complete(asio::error::operation_aborted);
    });
    std::unique_lock lock(state->m);
    if (!state->locked) {
      // Freed between the fast path and here.
      state->locked = true;
      lock.unlock();
      if (waiter->claim()) waiter->complete({});
      return;
    }
    // A waiter cancelled just before this is queued already claimed; unlock() skips it.
    state->queue.push_back(std::move(waiter));
  };
  auto [ec] = co_await detail::suspend_with(std::move(initiate));
  if (ec) throw boost::system::system_error(ec);
  co_return Guard(std::move(state));
}

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    if (state_) state_->fetch_sub(1, std::memory_order_release);
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncRwLock::ReadGuard::~ReadGuard() {
  if (state_) state_->fetch_sub(1, std::memory_order_release);
}

AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
  if (this != &other) {
    // A plain store is enough: while the writer holds -1, neither try_read() nor try_write()
    // changes the value.
    if (state_) state_->store(0, std::memory_order_release);
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncRwLock::WriteGuard::~WriteGuard() {
  if (state_) state_->store(0, std::memory_order_release);
}

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>(0)) {}

// The state is 0 when idle, the number of readers when positive, and -1 under a writer. A failed
// exchange reloads `seen`, so the loop ends once a writer appears.
std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  long seen = state_->load(std::memory_order_relaxed);
  while (seen >= 0)
    if (state_->compare_exchange_weak(seen, seen + 1, std::memory_order_acquire)) return ReadGuard(state_);
  return std::nullopt;
}

// Succeeds only from 0, so a single reader is enough to refuse it.
std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  long idle = 0;
  if (state_->compare_exchange_strong(idle, -1, std::memory_order_acquire)) return WriteGuard(state_);
  return std::nullopt;
}

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (state_) state_->fetch_add(1, std::memory_order_release);
    state_ = std::move(other.state_);
  }
  return *this;
}

AsyncSemaphore::Permit::~Permit() {
  if (state_) state_->fetch_add(1, std::memory_order_release);
}

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

// Stopping at 0 keeps the unsigned count from wrapping around.
std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::size_t seen = state_->load(std::memory_order_relaxed);
  while (seen > 0)
    if (state_->compare_exchange_weak(seen, seen - 1, std::memory_order_acquire)) return Permit(state_);
  return std::nullopt;
}

// A snapshot that may be outdated by the time the caller reads it; only try_acquire() decides.
std::size_t AsyncSemaphore::available() const noexcept { return state_->load(std::memory_order_relaxed); }

}  // namespace tessary::core
