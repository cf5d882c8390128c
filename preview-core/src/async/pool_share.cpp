#include "async/pool_share.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

namespace tessary::core {

namespace asio = boost::asio;

// A job with its place in a share: the place is freed when the job has run, or when it is
// destroyed unrun.
class PoolShare::Held {
 public:
  Held(PoolShare& share, Job job) : share_(&share), job_(std::move(job)) {}
  Held(Held&& other) noexcept : share_(std::exchange(other.share_, nullptr)), job_(std::move(other.job_)) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (share_) share_->ended();
  }

  Then operator()() {
    Then then = job_();
    std::exchange(share_, nullptr)->ended();
    return then;
  }

 private:
  PoolShare* share_;
  Job job_;
};

PoolShare::PoolShare(asio::thread_pool::executor_type pool, std::size_t limit)
    : pool_(pool), reserve_(asio::use_service<PoolReserve>(pool.context())), limit_(limit) {}

PoolShare::PoolShare(PoolShare& room, std::size_t limit)
    : room_(&room), pool_(room.pool_), reserve_(room.reserve_), limit_(limit) {}

void PoolShare::run(Job job) { admit(std::move(job), clock::time_point::max()); }

void PoolShare::admit(Job job, clock::time_point since) {
  if (taken_.fetch_add(1, std::memory_order_acq_rel) < limit_) return start(std::move(job), since);
  std::unique_lock lock(m_);
  if (handed_ > 0) {
    --handed_;
    lock.unlock();
    return start(std::move(job), since);
  }
  waiting_.push_back({std::move(job), std::min(since, clock::now())});
}

void PoolShare::ended() {
  // At or under the limit nobody waits; past it, one counted job takes the freed place.
  if (taken_.fetch_sub(1, std::memory_order_acq_rel) <= limit_) return;
  std::unique_lock lock(m_);
  if (waiting_.empty()) {
    ++handed_;
    return;
  }
  Waiting next = std::move(waiting_.front());
  waiting_.pop_front();
  lock.unlock();
  start(std::move(next.job), next.since);
}

void PoolShare::start(Job job, clock::time_point since) {
  Held held(*this, std::move(job));
  if (room_) {
    room_->admit(std::move(held), since);
    return;
  }
  // A job that waited in a share counts that wait: the reserve must see that jobs wait (and
  // keep its threads let in), not that each one found a thread at once.
  const auto posted = std::min(reserve_.posting(), since);
  asio::post(pool_, [&reserve = reserve_, posted, held = std::move(held)]() mutable {
    Then then = reserve.run(posted, held);
    then();
  });
}

asio::execution_context::id RequestRoom::id;

RequestRoom::RequestRoom(asio::execution_context& pool)
    : asio::execution_context::service(pool),
      share_(static_cast<asio::thread_pool&>(pool).get_executor(), PoolShare::unbounded) {}

std::size_t preview_share(const PoolShare& room) noexcept {
  return room.limit() == PoolShare::unbounded ? PoolShare::unbounded
                                              : std::max<std::size_t>(1, room.limit() / 2);
}

}  // namespace tessary::core
