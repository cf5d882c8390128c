// A time limit for reads on one connection that costs a store per request instead of a timer
// operation per read: the deadline moves freely, and one timer wakes when the earliest
// deadline could have passed, closes the socket if it has, and otherwise re-arms itself.
// Everything here runs on the connection's strand (the timer is made on it).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace tessary::core {

class ReadDeadline {
 public:
  using clock = std::chrono::steady_clock;

  // `socket` must outlive the object and `strand` is the connection's own; `recheck` bounds
  // how long the timer sleeps while no deadline is set, and is the longest deadline asked for.
  ReadDeadline(boost::asio::ip::tcp::socket& socket, const boost::asio::any_io_executor& strand,
               clock::duration recheck);
  ~ReadDeadline();  // the timer no longer touches the socket
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

  // The socket is closed once `at` has passed, unless `clear` comes first.
  void expire_at(clock::time_point at);
  void clear() noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessary::core
