// Runs one blocking function on the blocking pool and lets a coroutine wait for its result,
// with or without a time limit, without ever holding a worker thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "tessary/core/async_event.hpp"
#include "tessary/core/pool_reserve.hpp"

namespace tessary::core {

namespace detail {

template <typename T>
struct BlockingOutcome {
  std::mutex m;
  std::optional<T> value;
  Event done;
};

// Sets `done` however the job goes: run, thrown, or destroyed without running.
template <typename T, typename Fn>
class BlockingJob {
 public:
  BlockingJob(std::shared_ptr<BlockingOutcome<T>> outcome, Fn fn, PoolReserve& reserve)
      : outcome_(std::move(outcome)), fn_(std::move(fn)), reserve_(&reserve), posted_(reserve.posting()) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  ~BlockingJob() {
    if (outcome_) outcome_->done.set();
  }

  void operator()() {
    try {
      auto value = reserve_->run(posted_, fn_);
      std::lock_guard lock(outcome_->m);
      outcome_->value.emplace(std::move(value));
    } catch (...) {
    }
  }

 private:
  std::shared_ptr<BlockingOutcome<T>> outcome_;
  Fn fn_;
  PoolReserve* reserve_;
  PoolReserve::clock::time_point posted_;
};

}  // namespace detail

// The result, or nothing when the function threw, was dropped unrun (the pool stopped) or
// did not finish within `limit`. A late result is discarded when the function returns.
template <typename Fn, typename T = std::invoke_result_t<Fn&>>
boost::asio::awaitable<std::optional<T>> blocking_call(
    boost::asio::thread_pool& pool, Fn fn,
    std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
  auto outcome = std::make_shared<detail::BlockingOutcome<T>>();
  // Counted like request steps, so that stuck ones bring the pool's reserve in too.
  auto& reserve = boost::asio::use_service<PoolReserve>(pool);
  boost::asio::post(pool, detail::BlockingJob<T, Fn>(outcome, std::move(fn), reserve));
  bool done = true;
  if (limit)
    done = co_await outcome->done.wait_for(*limit);
  else
    co_await outcome->done.wait();
  if (!done) co_return std::nullopt;
  std::lock_guard lock(outcome->m);
  co_return std::move(outcome->value);
}

}  // namespace tessary::core
