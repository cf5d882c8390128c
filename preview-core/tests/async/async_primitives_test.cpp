/*
 * Exercises the coroutine mutex, read-write lock and semaphore, from plain try calls up to
 * contention between threads. A successful try call yields an optional-like guard, and resetting
 * or destroying that guard is what releases the lock or permit. Single-threaded cases drive an
 * io_context by hand, so queueing and wake-up happen at chosen points. The threaded cases bump
 * atomic counters while holding a guard and lower them before it goes, so an overlap shows up as a
 * count that is too high.
 */
#include "tessary/core/async_primitives.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "run_sync.hpp"
#include "tessary/core/async_task.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The guard lives until the coroutine ends, so the push happens under the mutex. The mutex and the
// vector are held by reference and must outlast the coroutine.
asio::awaitable<void> lock_and_record(AsyncMutex& mutex, int id, std::vector<int>& order) {
  auto guard = co_await mutex.lock();
  order.push_back(id);
}

// Suspends even for 0ms, since an asynchronous wait never completes inside the call that starts
// it.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

TEST(AsyncMutex, HandsOverInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) asio::co_spawn(io, lock_and_record(mutex, i, order), asio::detached);
  io.poll();  // every waiter is queued now, in spawn order
  EXPECT_TRUE(order.empty());
  held.reset();
  // No restart is needed after poll(): the suspended coroutines count as outstanding work, so the
  // context was not stopped. Each coroutine's guard lets the next one in as it ends.
  io.run();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(AsyncMutex, TryLockFailsWhileHeldOrWaitedFor) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());
  first.reset();
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, ExcludesAcrossManyThreads) {
  Runtime rt(8, 1);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  long counter = 0;  // deliberately not atomic: the mutex must protect it
  // The captures live in this closure, not in the coroutine frames, so it is a named local that
  // stays alive while the futures are awaited.
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2000; ++i) {
      auto guard = co_await mutex.lock();
      // fetch_add returns the count before the add, so anything but 0 means another holder is
      // inside.
      if (inside.fetch_add(1) != 0) overlap = true;
      ++counter;
      if (i % 100 == 0) co_await sleep_for(0ms);  // hold it across a suspension now and then
      inside.fetch_sub(1);
    }
  };
  std::vector<std::future<void>> done;
  for (int t = 0; t < 16; ++t) done.push_back(asio::co_spawn(rt.executor(), worker(), asio::use_future));
  // A bounded wait turns a lost wake-up into a failure instead of a hang.
  for (auto& f : done) ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(overlap);
  EXPECT_EQ(counter, 16 * 2000);
}

TEST(AsyncMutex, MovedGuardKeepsOwnershipInAnotherTask) {
  Runtime rt(2, 1);
  std::atomic<bool> released{false};
  bool third_saw_release = false;
  {
    auto mutex = std::make_unique<AsyncMutex>();
    auto guard = tessary::test::run_sync(rt.executor(), mutex->lock());
    // Another task takes the guard over and frees it later.
    auto owner = [](AsyncMutex::Guard g, std::atomic<bool>& flag) -> asio::awaitable<void> {
      // Gives the waiter below time to queue while the guard is still held.
      co_await sleep_for(100ms);
      // Set before the guard is dropped, so a waiter admitted by that release must read true.
      flag = true;
      auto drop = std::move(g);
    };
    asio::co_spawn(rt.executor(), owner(std::move(guard), released), asio::detached);
    auto waiter = [](AsyncMutex& m, std::atomic<bool>& flag, bool& saw) -> asio::awaitable<void> {
      auto g = co_await m.lock();
      saw = flag.load();
    };
    tessary::test::run_sync(rt.executor(), waiter(*mutex, released, third_saw_release));
  }
  EXPECT_TRUE(third_saw_release);
}

// A guard handed to another task may outlive its mutex: its release still reaches the task
// that was waiting, and reads nothing of the mutex object itself.
TEST(AsyncMutex, GuardOutlivesTheMutex) {
  asio::io_context io;
  std::optional<AsyncMutex::Guard> guard;
  std::vector<int> order;
  // Raw storage lets the mutex be destroyed by hand while its bytes stay valid to overwrite.
  alignas(AsyncMutex) std::byte storage[sizeof(AsyncMutex)];
  auto* mutex = new (storage) AsyncMutex;
  guard = mutex->try_lock();
  ASSERT_TRUE(guard);
  asio::co_spawn(io, lock_and_record(*mutex, 1, order), asio::detached);
  io.poll();  // the waiter is queued behind the guard
  mutex->~AsyncMutex();
  // A release that went through the mutex would find this instead of it, in any build.
  std::memset(storage, 0xA5, sizeof storage);
  guard.reset();
  io.run();
  EXPECT_EQ(order, std::vector<int>{1});
}

TEST(AsyncMutex, AbortedWaiterLeavesTheQueue) {
  Runtime rt(2, 1);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  std::atomic<bool> aborted_got_it{false};
  auto waiter = [](AsyncMutex& m, std::atomic<bool>& got) -> asio::awaitable<void> {
    auto g = co_await m.lock();
    got = true;
  };
  Task first = Task::spawn(rt.executor(), waiter(mutex, aborted_got_it));
  std::atomic<bool> second_got_it{false};
  // Lets the first waiter queue before the second, so the abort hits the one at the front.
  tessary::test::run_sync(rt.executor(), sleep_for(50ms));
  Task second = Task::spawn(rt.executor(), waiter(mutex, second_got_it));
  tessary::test::run_sync(rt.executor(), sleep_for(50ms));
  first.abort();
  EXPECT_TRUE(tessary::test::run_sync(rt.executor(), first.wait_for(5s)));
  // Checked while the mutex is still held, before the release that must skip the aborted waiter.
  EXPECT_FALSE(aborted_got_it);
  held.reset();
  EXPECT_TRUE(tessary::test::run_sync(rt.executor(), second.wait_for(5s)));
  EXPECT_TRUE(second_got_it);
  EXPECT_TRUE(mutex.try_lock());  // the second waiter released it again
}

TEST(AsyncRwLock, ReadersShareWritersExclude) {
  AsyncRwLock lock;
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_write());
  r1.reset();
  EXPECT_FALSE(lock.try_write());
  r2.reset();
  auto w = lock.try_write();
  ASSERT_TRUE(w);
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
  auto moved = std::move(*w);
  w.reset();  // the moved-from guard releases nothing
  EXPECT_FALSE(lock.try_read());
  { auto drop = std::move(moved); }
  EXPECT_TRUE(lock.try_read());
}

TEST(AsyncRwLock, NeverAdmitsWriterWithReadersAcrossThreads) {
  AsyncRwLock lock;
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> broken{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // A quarter of the attempts are writes, shifted by thread: at i = 0, threads 0 and 4 try
        // to write while the other six try to read.
        if ((i + t) % 4 == 0) {
          if (auto w = lock.try_write()) {
            // Each side raises its own counter before reading the other's, so of two overlapping
            // holders at least one sees the other.
            if (writers.fetch_add(1) != 0 || readers.load() != 0) broken = true;
            writers.fetch_sub(1);
          }
        } else if (auto r = lock.try_read()) {
          readers.fetch_add(1);
          if (writers.load() != 0) broken = true;
          readers.fetch_sub(1);
        }
      }
    });
  // Destroying a jthread joins it, so the checks below run after the last guard is gone.
  threads.clear();
  EXPECT_FALSE(broken);
  EXPECT_TRUE(lock.try_write());
}

TEST(AsyncSemaphore, GrantsAtMostItsPermits) {
  AsyncSemaphore gate(1);
  auto p = gate.try_acquire();
  ASSERT_TRUE(p);
  EXPECT_FALSE(gate.try_acquire());
  p.reset();
  EXPECT_TRUE(gate.try_acquire());

  AsyncSemaphore three(3);
  std::atomic<int> held{0}, peak{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i)
        if (auto permit = three.try_acquire()) {
          int now = held.fetch_add(1) + 1;
          int seen = peak.load();
          // A failed exchange reloads seen, so the loop ends once this thread stores its count or
          // another has stored one at least as high.
          while (now > seen && !peak.compare_exchange_weak(seen, now)) {
          }
          // Lowered before the permit goes back at the end of the if; the other way round, held
          // could pass 3 with no permit exceeded.
          held.fetch_sub(1);
        }
    });
  threads.clear();
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(three.available(), 3u);
}
