#include "tessary/core/pool_reserve.hpp"

#include <boost/asio/post.hpp>

namespace tessary::core {

namespace asio = boost::asio;

asio::execution_context::id PoolReserve::id;

PoolReserve::PoolReserve(asio::execution_context& context) : asio::execution_context::service(context) {}

PoolReserve::~PoolReserve() { release_all(); }

void PoolReserve::hold(asio::thread_pool& pool, unsigned threads, unsigned parked) {
  std::lock_guard lock(m_);
  pool_ = &pool;
  threads_ = threads;
  held_ = parked;
  // Each park job keeps the thread that takes it until it is let go.
  for (unsigned i = 0; i < parked; ++i) asio::post(pool, [this] { park(); });
  if (parked > 0) watch_ = std::thread([this] { watch(); });
}

void PoolReserve::release_all() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    cv_.notify_all();
    watch_cv_.notify_all();
  }
  if (watch_.joinable()) watch_.join();
}

// Jobs stuck on every taking thread (a network mount that does not answer) would otherwise
// hold the queued ones until the next job is posted, which may never come.
void PoolReserve::watch() {
  std::unique_lock lock(m_);
  while (!stopping_) {
    if (!watching_.load(std::memory_order_relaxed)) {
      watch_cv_.wait(lock, [this] { return watching_.load(std::memory_order_relaxed) || stopping_; });
      continue;
    }
    watch_cv_.wait_for(lock, stalled);
    if (stopping_) break;
    const auto now = clock::now();
    if (posted_.load(std::memory_order_relaxed) == started_.load(std::memory_order_relaxed)) {
      // A job posted between the look and the store saw the watch on and did not wake it:
      // look again after the store (posting() counts the job before it looks at the watch).
      watching_.store(false, std::memory_order_seq_cst);
      if (posted_.load(std::memory_order_seq_cst) != started_.load(std::memory_order_relaxed))
        watching_.store(true, std::memory_order_relaxed);
    } else if (ticks(now) - queue_moved_.load(std::memory_order_relaxed) > ticks(stalled) &&
               all_taking_threads_busy()) {
      lock.unlock();
      release_one(now);
      lock.lock();
    }
  }
}

void PoolReserve::wake_watch() {
  std::lock_guard lock(m_);
  if (!watch_.joinable() || watching_.load(std::memory_order_relaxed)) return;
  watching_.store(true, std::memory_order_relaxed);
  watch_cv_.notify_one();
}

void PoolReserve::shutdown() { release_all(); }

void PoolReserve::park() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [this] { return releases_ > 0 || stopping_; });
  if (releases_ > 0) --releases_;
}

// A job that waits while a taking thread idles waits for the scheduler (or for a core), and
// another thread would not help.
bool PoolReserve::all_taking_threads_busy() const noexcept {
  return running_.load(std::memory_order_relaxed) + held_.load(std::memory_order_relaxed) >= threads_;
}

PoolReserve::clock::time_point PoolReserve::posting() noexcept {
  const auto now = clock::now();
  const bool queue_was_empty =
      posted_.load(std::memory_order_relaxed) == started_.load(std::memory_order_relaxed);
  if (queue_was_empty)
    queue_moved_.store(ticks(now), std::memory_order_relaxed);
  else if (ticks(now) - queue_moved_.load(std::memory_order_relaxed) > ticks(stalled) &&
           all_taking_threads_busy())
    release_one(now);
  // This job may wait: the watch looks until the queue is empty (it stays awake meanwhile,
  // so under load this costs a load per job). Whether a taking thread looks free does not
  // matter: one that does may be about to take a job that sticks (a job posted just before,
  // or the thread just let in), and nothing may be posted after this job to wake the watch.
  posted_.fetch_add(1, std::memory_order_seq_cst);
  if (!watching_.load(std::memory_order_seq_cst)) wake_watch();
  return now;
}

void PoolReserve::starting(clock::time_point posted) noexcept {
  const auto now = clock::now();
  started_.fetch_add(1, std::memory_order_relaxed);
  running_.fetch_add(1, std::memory_order_relaxed);
  queue_moved_.store(ticks(now), std::memory_order_relaxed);
  const auto waited = now - posted;
  if (waited > behind) {
    if (all_taking_threads_busy()) release_one(now);
  } else if (waited < quiet && lent_.load(std::memory_order_relaxed) > 0 &&
             ticks(now) - last_change_.load(std::memory_order_relaxed) >= ticks(settle)) {
    park_one(now);
  }
}

void PoolReserve::finished() noexcept { running_.fetch_sub(1, std::memory_order_relaxed); }

void PoolReserve::release_one(clock::time_point now) {
  std::lock_guard lock(m_);
  if (held_ == 0 || stopping_ || ticks(now) - last_change_ < ticks(behind)) return;
  --held_;
  ++lent_;
  last_change_ = ticks(now);
  ++releases_;
  cv_.notify_one();
}

void PoolReserve::park_one(clock::time_point now) {
  std::lock_guard lock(m_);
  if (lent_ == 0 || stopping_ || !pool_ || ticks(now) - last_change_ < ticks(settle)) return;
  ++held_;
  --lent_;
  last_change_ = ticks(now);
  asio::post(*pool_, [this] { park(); });
}

unsigned PoolReserve::parked_target() const noexcept { return held_.load(); }

}  // namespace tessary::core
