/*
 * Runs coroutines as spawned tasks and checks how they come to an end: by finishing, by throwing
 * or by being aborted. The bodies wait on a timer, and the tests watch them from outside through
 * timed waits, which give true once the task has ended and false when the time runs out first.
 */
#include "tessary/core/async_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "run_sync.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using tessary::test::run_sync;

namespace {

asio::awaitable<void> sleep_then(std::chrono::milliseconds d, std::atomic<bool>* finished) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  // A cancelled wait throws out of the line above, so the flag stays false when the task is
  // aborted mid-sleep.
  if (finished) *finished = true;
}

asio::awaitable<void> fail() {
  // Suspending first makes the exception leave a resumed coroutine, not its first step.
  co_await sleep_then(1ms, nullptr);
  throw std::runtime_error("boom");
}

}  // namespace

TEST(Task, ReportsItsEndAndRunsTheEndHook) {
  Runtime rt(2, 1);
  // The task outlives the short wait by a wide margin, so a late timer on a loaded machine
  // still finds it running.
  std::atomic<bool> finished{false};
  std::atomic<int> hooks{0};
  Task task = Task::spawn(rt.executor(), sleep_then(600ms, &finished), [&] { ++hooks; });
  EXPECT_FALSE(task.ended());
  EXPECT_FALSE(run_sync(rt.executor(), task.wait_for(10ms)));
  run_sync(rt.executor(), task.wait());
  EXPECT_TRUE(task.ended());
  EXPECT_TRUE(finished);
  EXPECT_EQ(hooks, 1);
  // A task that was never spawned counts as ended.
  EXPECT_TRUE(Task().ended());
}

TEST(Task, FailureCountsAsAnEnd) {
  Runtime rt(2, 1);
  Task task = Task::spawn(rt.executor(), fail());
  EXPECT_TRUE(run_sync(rt.executor(), task.wait_for(5s)));
}

TEST(Task, AbortEndsATaskAtItsNextSuspension) {
  Runtime rt(2, 1);
  std::atomic<bool> finished{false};
  Task task = Task::spawn(rt.executor(), sleep_then(1h, &finished));
  EXPECT_FALSE(run_sync(rt.executor(), task.wait_for(50ms)));
  auto start = std::chrono::steady_clock::now();
  task.abort();
  EXPECT_TRUE(run_sync(rt.executor(), task.wait_for(5s)));
  // Without this bound, a slow abort could still pass the 5s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(finished);
  task.abort();  // aborting an ended task does nothing
}

TEST(Task, AbortRightAfterSpawnIsNotLost) {
  Runtime rt(4, 1);
  for (int i = 0; i < 100; ++i) {
    Task task = Task::spawn(rt.executor(), sleep_then(1h, nullptr));
    task.abort();
    ASSERT_TRUE(run_sync(rt.executor(), task.wait_for(5s))) << i;
  }
}
