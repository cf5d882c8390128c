#include "tessary/core/pool_reserve.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "run_sync.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::eventually;

// Posts fn the way request steps are posted, with the reserve's bookkeeping around it.
std::future<std::thread::id> run_job(asio::thread_pool& pool, PoolReserve& reserve,
                                     std::function<void()> fn = {}) {
  auto done = std::make_shared<std::promise<std::thread::id>>();
  auto result = done->get_future();
  const auto posted = reserve.posting();
  asio::post(pool, [&reserve, posted, fn = std::move(fn), done]() mutable {
    if (!fn) fn = [] {};
    reserve.run(posted, fn);
    done->set_value(std::this_thread::get_id());
  });
  return result;
}

// A job that tells when it has begun, then holds its thread until `unstick` is set.
std::function<void()> stuck_job(std::atomic<bool>& began, std::promise<void>& unstick) {
  return [&began, gate = unstick.get_future().share()] {
    began = true;
    gate.wait();
  };
}

struct Reserved {
  explicit Reserved(unsigned threads, unsigned parked)
      : pool(threads), reserve(asio::use_service<PoolReserve>(pool)) {
    reserve.hold(pool, threads, parked);
  }
  ~Reserved() {
    reserve.release_all();
    pool.join();
  }
  asio::thread_pool pool;
  PoolReserve& reserve;
};

TEST(PoolReserve, ShortJobsRunOnTheTakingThreadsAlone) {
  Reserved r(4, 3);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 200; ++i) threads.insert(run_job(r.pool, r.reserve).get());
  // One thread; two if a wake took so long on a loaded machine that the reserve stepped in.
  EXPECT_LE(threads.size(), 2u);
  EXPECT_GE(r.reserve.parked_target(), 2u);
}

TEST(PoolReserve, AStuckJobLetsAParkedThreadInThatGoesBackOnceQuiet) {
  Reserved r(3, 2);
  std::promise<void> unstick;
  std::atomic<bool> began{false};
  auto stuck = run_job(r.pool, r.reserve, stuck_job(began, unstick));
  ASSERT_TRUE(eventually([&] { return began.load(); }));  // the one taking thread is held now
  auto waiting = run_job(r.pool, r.reserve);
  std::this_thread::sleep_for(PoolReserve::stalled + 30ms);
  auto next = run_job(r.pool, r.reserve);  // finds the queue unmoved and lets a thread go
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(next.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout);
  const unsigned parked = r.reserve.parked_target();
  EXPECT_LT(parked, 2u);

  unstick.set_value();
  stuck.get();
  std::this_thread::sleep_for(PoolReserve::settle + 100ms);
  // A job that did not wait sends one back (a few tries: one may wait for a slow wake).
  for (int i = 0; i < 50 && r.reserve.parked_target() == parked; ++i) run_job(r.pool, r.reserve).get();
  EXPECT_EQ(r.reserve.parked_target(), parked + 1);
}

// Nothing else is posted after the waiting job: the reserve must step in all the same.
TEST(PoolReserve, AJobQueuedBehindAStuckOneRunsWithoutAnotherPost) {
  Reserved r(3, 2);
  std::promise<void> unstick;
  std::atomic<bool> began{false};
  auto stuck = run_job(r.pool, r.reserve, stuck_job(began, unstick));
  ASSERT_TRUE(eventually([&] { return began.load(); }));
  auto waiting = run_job(r.pool, r.reserve);
  EXPECT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_LT(r.reserve.parked_target(), 2u);  // a parked thread ran it
  unstick.set_value();
  stuck.get();
}

// Jobs posted while a taking thread still looked free, which then takes a stuck one: no job
// is posted after them, yet the one queued behind must run.
TEST(PoolReserve, AJobQueuedWhileAThreadLookedFreeRunsOnceThatThreadIsStuck) {
  Reserved r(3, 2);
  // Holds the one taking thread outside the reserve's count, so both posts below find it
  // free; it then takes the stuck job.
  std::promise<void> start;
  asio::post(r.pool, [gate = start.get_future().share()] { gate.wait(); });
  std::promise<void> unstick;
  auto stuck = run_job(r.pool, r.reserve, [gate = unstick.get_future().share()] { gate.wait(); });
  auto waiting = run_job(r.pool, r.reserve);
  start.set_value();
  EXPECT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_LT(r.reserve.parked_target(), 2u);  // a parked thread ran it
  unstick.set_value();
  stuck.get();
}

TEST(PoolReserve, LongJobsBringTheReserveIn) {
  Reserved r(4, 3);
  std::vector<std::future<std::thread::id>> jobs;
  for (int i = 0; i < 40; ++i)
    jobs.push_back(run_job(r.pool, r.reserve, [] { std::this_thread::sleep_for(10ms); }));
  std::set<std::thread::id> threads;
  for (auto& job : jobs) threads.insert(job.get());
  EXPECT_GT(threads.size(), 1u);
  EXPECT_LT(r.reserve.parked_target(), 3u);
}

TEST(PoolReserve, ARuntimeWithParkedThreadsStopsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  { Runtime runtime; }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace tessary::core
