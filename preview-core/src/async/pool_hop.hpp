// Runs one blocking function on the blocking pool within a share of it and resumes the
// awaiting coroutine on its own executor with the result: one post there, one back, no
// coroutine frame on the pool. Cancellation is not forwarded; the function always runs to
// its end.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <type_traits>
#include <utility>

#include "async/pool_share.hpp"

namespace tessary::core {

// A throw from `fn` is rethrown in the awaiting coroutine. `share` outlives the wait.
template <typename Fn, typename T = std::invoke_result_t<Fn&>>
requires std::is_default_constructible_v<T>
auto on_pool(PoolShare& share, Fn fn) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
      [&share](auto handler, Fn fn) {
        // Keeps the awaiting side's executor alive while the function runs.
        auto home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        share.run([handler = std::move(handler), home = std::move(home),
                   fn = std::move(fn)]() mutable -> PoolShare::Then {
          std::exception_ptr failure;
          T value{};  // what the handler gets beside a failure; never looked at
          try {
            value = fn();
          } catch (...) {
            failure = std::current_exception();
          }
          return [handler = std::move(handler), home = std::move(home), failure,
                  value = std::move(value)]() mutable {
            asio::dispatch(home, [handler = std::move(handler), failure, value = std::move(value)]() mutable {
              std::move(handler)(failure, std::move(value));
            });
          };
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace tessary::core
