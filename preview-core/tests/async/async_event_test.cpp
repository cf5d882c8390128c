/*
 * Exercises Event on multi-threaded runtimes: one set releasing many waiters, a timed wait ended
 * by the set or by its limit, those two racing, and a waiter that is aborted. Coroutines take
 * their Event by value while the test keeps its own, so the cases depend on copies sharing one
 * state. Futures are waited on with a limit, which turns a lost wake-up into a failed assertion.
 */
#include "tessary/core/async_event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <vector>

#include "run_sync.hpp"
#include "tessary/core/async_task.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using tessary::test::run_sync;

TEST(Event, WakesEveryWaiterOnce) {
  Runtime rt(4, 1);
  Event event;
  std::atomic<int> woken{0};
  auto waiter = [](Event e, std::atomic<int>& n) -> asio::awaitable<void> {
    co_await e.wait();
    ++n;
  };
  std::vector<std::future<void>> done;
  // Nothing forces these to suspend before the set below: a late starter finds the event already
  // set, and the total must still be 50.
  for (int i = 0; i < 50; ++i)
    done.push_back(asio::co_spawn(rt.executor(), waiter(event, woken), asio::use_future));
  EXPECT_FALSE(event.is_set());
  event.set();
  event.set();
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(woken, 50);
  EXPECT_TRUE(event.is_set());
  run_sync(rt.executor(), event.wait());  // already set: returns at once
}

TEST(Event, WaitForReportsSetOrTimeout) {
  Runtime rt(2, 1);
  Event never;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_sync(rt.executor(), never.wait_for(150ms)));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 2s);

  Event soon;
  auto setter = [](Event e) -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    co_await t.async_wait(asio::use_awaitable);
    e.set();
  };
  asio::co_spawn(rt.executor(), setter(soon), asio::detached);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(run_sync(rt.executor(), soon.wait_for(10s)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // woke on the set, not the limit
}

TEST(Event, SetRacingTheLimitResolvesOnce) {
  Runtime rt(4, 1);
  for (int round = 0; round < 200; ++round) {
    Event e;
    // The 1 ms limit expires close to the set, so over 200 rounds either side can win. Each round
    // needs a fresh Event because a set one stays set.
    auto wait = asio::co_spawn(rt.executor(), e.wait_for(1ms), asio::use_future);
    e.set();
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    wait.get();  // either answer is right; it must just come exactly once
  }
}

TEST(Event, AbortedWaiterEnds) {
  Runtime rt(2, 1);
  Event never;
  auto waiter = [](Event e) -> asio::awaitable<void> { co_await e.wait_for(1h); };
  Task task = Task::spawn(rt.executor(), waiter(never));
  // Shows the task still pending and gives the waiter time to suspend. With a limit of 1 h, only
  // the abort can end it within the 5 s below.
  EXPECT_FALSE(run_sync(rt.executor(), task.wait_for(50ms)));
  task.abort();
  EXPECT_TRUE(run_sync(rt.executor(), task.wait_for(5s)));
}
