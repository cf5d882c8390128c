// A bound on the blocking jobs one holder may have on the pool at once. Past it, its jobs
// wait, in order, for one of its own to end. Each preview's requests hold a share within
// the room all requests hold together, so a folder whose calls hang (a network mount) takes
// neither the whole pool nor the threads the registry's and the updater's jobs run on.
#pragma once

#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

#include "tessary/core/pool_reserve.hpp"

namespace tessary::core {

class PoolShare {
 public:
  // What a job hands back, run once every share it held is free again: the awaiting side's
  // resumption, which may end the share's holder.
  using Then = std::move_only_function<void()>;
  using Job = std::move_only_function<Then()>;
  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  // Jobs go straight to the pool, with its reserve's bookkeeping around them.
  PoolShare(boost::asio::thread_pool::executor_type pool, std::size_t limit);
  // Jobs also take a place in `room`, which outlives this share.
  PoolShare(PoolShare& room, std::size_t limit);
  PoolShare(const PoolShare&) = delete;
  PoolShare& operator=(const PoolShare&) = delete;

  // Safe from any thread. A job the pool drops unrun (it stopped) still frees its place.
  void run(Job job);
  std::size_t limit() const noexcept { return limit_; }
  // Once, before any job runs.
  void set_limit(std::size_t limit) noexcept { limit_ = limit; }

 private:
  class Held;
  using clock = PoolReserve::clock;
  struct Waiting {
    Job job;
    clock::time_point since;
  };
  // `since`: when the job began to wait in a share, or the latest time if it never did.
  void admit(Job job, clock::time_point since);
  void start(Job job, clock::time_point since);
  void ended();

  PoolShare* room_ = nullptr;
  boost::asio::thread_pool::executor_type pool_;
  PoolReserve& reserve_;
  std::size_t limit_;
  std::atomic<std::size_t> taken_{0};  // running, plus waiting or about to
  std::mutex m_;                       // with the two below: only past the limit
  std::deque<Waiting> waiting_;
  std::size_t handed_ = 0;  // places freed for a job that counted itself but had not queued yet
};

// The room of every request's blocking jobs on one pool: all of it unless the runtime that
// owns the pool narrows it.
class RequestRoom : public boost::asio::execution_context::service {
 public:
  using key_type = RequestRoom;
  static boost::asio::execution_context::id id;

  explicit RequestRoom(boost::asio::execution_context& pool);
  PoolShare& share() noexcept { return share_; }

 private:
  void shutdown() override {}
  PoolShare share_;
};

// What one preview's requests may hold of `room`: half of it, so that another preview
// always has the rest.
std::size_t preview_share(const PoolShare& room) noexcept;

}  // namespace tessary::core
