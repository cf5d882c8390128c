// Threads of the blocking pool that are held back, parked, until the pool falls behind.
// Every idle pool thread costs a futex wake and a context switch per job (Asio's scheduler
// wakes a sleeper whenever one exists), so under many short jobs only a few threads should
// take work. Long jobs (listings) or stuck ones (a hung disk) bring the parked ones in; a
// watch thread, awake only while jobs wait, lets them in even when no new job is posted.
#pragma once

#include <atomic>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tessary::core {

class PoolReserve : public boost::asio::execution_context::service {
 public:
  using key_type = PoolReserve;
  static boost::asio::execution_context::id id;
  using clock = std::chrono::steady_clock;

  // While every taking thread runs a job: a job that waited this long for a thread, or a
  // queue that has not moved for this long, lets one parked thread go. A job that waited
  // less than `quiet`, `settle` after the last change, sends one back.
  static constexpr std::chrono::microseconds behind{5000};
  static constexpr std::chrono::microseconds stalled{20000};
  static constexpr std::chrono::microseconds quiet{500};
  static constexpr std::chrono::seconds settle{1};

  explicit PoolReserve(boost::asio::execution_context& context);
  ~PoolReserve() override;

  // Parks `parked` of the pool's `threads` threads; once, before any work is posted.
  void hold(boost::asio::thread_pool& pool, unsigned threads, unsigned parked);
  // Lets every parked thread go for good; call before the pool is joined.
  void release_all();

  // Bookkeeping around one job: `posting` just before it is posted (it returns the time to
  // hand to `starting`), `starting` on the pool thread as the job begins, `finished` after.
  clock::time_point posting() noexcept;
  void starting(clock::time_point posted) noexcept;
  void finished() noexcept;

  // Runs one posted job with that bookkeeping around it.
  template <typename Fn>
  decltype(auto) run(clock::time_point posted, Fn& fn) {
    struct Finish {
      PoolReserve& reserve;
      ~Finish() { reserve.finished(); }
    };
    starting(posted);
    Finish finish{*this};
    return fn();
  }

  unsigned parked_target() const noexcept;  // threads meant to be parked now

 private:
  void shutdown() override;
  void park();
  void watch();
  void wake_watch();
  bool all_taking_threads_busy() const noexcept;
  void release_one(clock::time_point now);
  void park_one(clock::time_point now);
  static std::int64_t ticks(clock::time_point t) noexcept { return t.time_since_epoch().count(); }
  static std::int64_t ticks(clock::duration d) noexcept { return d.count(); }

  // Read and written without a lock: a stale value only moves a decision by one job.
  std::atomic<std::uint64_t> posted_{0};
  std::atomic<std::uint64_t> started_{0};
  std::atomic<unsigned> running_{0};
  std::atomic<std::int64_t> queue_moved_{0};  // last time a job started or the queue filled
  std::atomic<std::int64_t> last_change_{0};  // last release or re-park
  std::atomic<unsigned> held_{0};             // threads meant to be parked
  std::atomic<unsigned> lent_{0};             // parked threads let go and not yet back
  unsigned threads_ = 0;

  std::mutex m_;  // with cv_: the parked threads' wait
  std::condition_variable cv_;
  boost::asio::thread_pool* pool_ = nullptr;
  unsigned releases_ = 0;  // let-go signals not yet taken by a parked thread
  bool stopping_ = false;
  // The watch thread looks at the queue every `stalled`; ordered with posted_ (see watch()).
  std::atomic<bool> watching_{false};
  std::condition_variable watch_cv_;  // with m_
  std::thread watch_;
};

}  // namespace tessary::core
