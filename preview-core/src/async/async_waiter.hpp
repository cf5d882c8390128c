// Internal: one suspended coroutine waiting on a primitive, completed exactly once.
#pragma once

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>

namespace tessary::core::detail {

struct Waiter {
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  // Remembers the handler's own executor: the coroutine must resume there.
  template <typename H>
  explicit Waiter(H&& h) : executor(boost::asio::get_associated_executor(h)), handler(std::forward<H>(h)) {}

  // Whoever wins this (the primitive, the canceller or a timer) completes the waiter.
  bool claim() noexcept { return !claimed.exchange(true, std::memory_order_acq_rel); }

  // The coroutine resumes on its own executor, never inside the caller's stack.
  void complete(boost::system::error_code ec) {
    boost::asio::post(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }

  boost::asio::any_io_executor executor;
  Handler handler;
  std::atomic<bool> claimed{false};
};

// Installs `on_cancel` (run when the waiting task is cancelled) into the handler's cancellation slot, if it
// has one. Done before the waiter is published, so no completion can race with the installation.
template <typename OnCancel>
void on_terminal_cancel(Waiter::Handler& handler, OnCancel on_cancel) {
  auto slot = boost::asio::get_associated_cancellation_slot(handler);
  if (!slot.is_connected()) return;
  slot.assign([on_cancel = std::move(on_cancel)](boost::asio::cancellation_type type) mutable {
    if (type != boost::asio::cancellation_type::none) on_cancel();
  });
}

// Suspends the calling coroutine until `initiate`'s waiter is completed; yields the error code.
template <typename Initiate>
auto suspend_with(Initiate initiate) {
  static constexpr auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  return boost::asio::async_initiate<const decltype(token), void(boost::system::error_code)>(
      std::move(initiate), token);
}

}  // namespace tessary::core::detail
