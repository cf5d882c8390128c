#include "async/pool_share.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "run_sync.hpp"
#include "tessary/core/blocking_call.hpp"

namespace tessary::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Jobs that wait at one gate, counting how many of them run at once.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> running{0}, most{0}, done{0};
  std::mutex m;
  std::vector<int> order;  // as they started

  PoolShare::Job job(int number) {
    return [this, number]() -> PoolShare::Then {
      const int now = ++running;
      int seen = most.load();
      while (seen < now && !most.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(m);
        order.push_back(number);
      }
      opened.wait();
      --running;
      return [this] { ++done; };
    };
  }
};

using tessary::test::eventually;

// Eight threads, two kept from requests; each preview may hold half of the other six.
struct Pool {
  asio::thread_pool pool{8};
  PoolShare& room = [this]() -> PoolShare& {
    auto& share = asio::use_service<RequestRoom>(pool).share();
    share.set_limit(6);
    return share;
  }();
  ~Pool() { pool.join(); }
};

TEST(PoolShare, APreviewWhoseJobsHangHoldsItsShareAndNoMore) {
  Pool p;
  PoolShare slow(p.room, preview_share(p.room)), other(p.room, preview_share(p.room));
  ASSERT_EQ(slow.limit(), 3u);
  Gate hung;
  for (int i = 0; i < 10; ++i) slow.run(hung.job(i));
  ASSERT_TRUE(eventually([&] { return hung.running == 3; }));

  // Another preview's jobs and the registry's still find threads.
  std::promise<void> answered;
  other.run([&]() -> PoolShare::Then { return [&] { answered.set_value(); }; });
  EXPECT_EQ(answered.get_future().wait_for(2s), std::future_status::ready);
  asio::io_context io;
  auto registry = asio::co_spawn(io,
                                 blocking_call(
                                     p.pool, [] { return 1; }, 2s),
                                 asio::use_future);
  io.run();
  EXPECT_EQ(registry.get(), 1);

  hung.open.set_value();
  ASSERT_TRUE(eventually([&] { return hung.done == 10; }));
  EXPECT_EQ(hung.most.load(), 3);
}

TEST(PoolShare, WaitingJobsStartInTheOrderTheyCame) {
  Pool p;
  PoolShare single(p.room, 1);
  Gate gate;
  for (int i = 0; i < 6; ++i) single.run(gate.job(i));
  gate.open.set_value();
  ASSERT_TRUE(eventually([&] { return gate.done == 6; }));
  EXPECT_EQ(gate.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(PoolShare, TheRoomBoundsEveryPreviewTogether) {
  Pool p;
  PoolShare a(p.room, preview_share(p.room)), b(p.room, preview_share(p.room)),
      c(p.room, preview_share(p.room));
  Gate hung;
  for (int i = 0; i < 4; ++i) {
    a.run(hung.job(i));
    b.run(hung.job(10 + i));
    c.run(hung.job(20 + i));
  }
  ASSERT_TRUE(eventually([&] { return hung.running == 6; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(hung.running.load(), 6) << "the two threads kept from requests were taken";
  asio::io_context io;
  auto registry = asio::co_spawn(io,
                                 blocking_call(
                                     p.pool, [] { return 2; }, 2s),
                                 asio::use_future);
  io.run();
  EXPECT_EQ(registry.get(), 2);
  hung.open.set_value();
  EXPECT_TRUE(eventually([&] { return hung.done == 12; }));
}

// A pool that stops drops what it holds; the places go back, and the jobs waiting for them
// are dropped too instead of being kept for ever.
TEST(PoolShare, JobsDroppedByAStoppedPoolFreeTheirPlaces) {
  auto dropped = std::make_shared<int>(0);
  auto pool = std::make_unique<asio::thread_pool>(1);
  PoolShare share(asio::use_service<RequestRoom>(*pool).share(), 1);
  pool->stop();
  for (int i = 0; i < 5; ++i) share.run([owned = dropped]() -> PoolShare::Then { return [] {}; });
  pool->join();
  pool.reset();  // drops the job it holds; that frees the place for the next, dropped in turn
  EXPECT_EQ(dropped.use_count(), 1);
}

}  // namespace
}  // namespace tessary::core
