// A one-shot channel: one value from a sender to one waiting task. A sender dropped without
// sending closes the channel, and the receiver learns that nothing will come.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tessary/core/async_event.hpp"

namespace tessary::desktop {

template <typename T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    core::Event done;
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (state_) state_->done.set();
    }
    // A second send, or a send after the receiver is gone, is ignored.
    void send(T value) {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
      }
      std::exchange(state_, nullptr)->done.set();
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  OneShot() : state_(std::make_shared<State>()) {}

  Sender sender() const { return Sender(state_); }

  // The value, or nothing when the sender was dropped without sending.
  boost::asio::awaitable<std::optional<T>> receive() const {
    co_await state_->done.wait();
    std::lock_guard lock(state_->mutex);
    co_return std::move(state_->value);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessary::desktop
