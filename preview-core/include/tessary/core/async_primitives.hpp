// Locks for coroutines on the shared runtime: an arrival-ordered mutex, a reader-writer
// lock and a counting semaphore. None of them ever blocks a thread; guards and permits are
// movable, release on destruction and keep the lock's state alive on their own.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

namespace tessary::core {

class AsyncMutex {
  struct State;

 public:
  // Ownership of the mutex; may be handed to another task and outlive the AsyncMutex.
  class Guard {
   public:
    Guard() noexcept = default;  // holds nothing
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waiters get the mutex in the order they asked for it. Cancelling the waiting task
  // (terminal cancellation) takes it out of the queue and throws operation_aborted.
  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<State> state_;
};

class AsyncRwLock {
  // Number of readers, or -1 while a writer holds it.
  using State = std::atomic<long>;

 public:
  class ReadGuard {
   public:
    ReadGuard() noexcept = default;  // holds nothing
    ReadGuard(ReadGuard&&) noexcept = default;
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ~ReadGuard();

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  class WriteGuard {
   public:
    WriteGuard() noexcept = default;  // holds nothing
    WriteGuard(WriteGuard&&) noexcept = default;
    WriteGuard& operator=(WriteGuard&& other) noexcept;
    ~WriteGuard();

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  AsyncRwLock();
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

 private:
  std::shared_ptr<State> state_;
};

class AsyncSemaphore {
  using State = std::atomic<std::size_t>;  // free permits

 public:
  class Permit {
   public:
    Permit() noexcept = default;  // holds nothing
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();

   private:
    friend class AsyncSemaphore;
    explicit Permit(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit AsyncSemaphore(std::size_t permits);
  std::optional<Permit> try_acquire();
  std::size_t available() const noexcept;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessary::core
