// The time limits of one connection at the cost of a store per request instead of a timer
// operation per read or write: the deadline moves freely, and one timer wakes when the
// earliest deadline could have passed, closes the socket if it has, and otherwise re-arms
// itself. Everything here runs on the connection's strand (the timer is made on it).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace tessary::core {

// Bytes written to the socket but not yet acknowledged by the peer; INT_MAX when unknown.
int unacknowledged_bytes(boost::asio::ip::tcp::socket& socket) noexcept;

class ConnectionDeadline {
 public:
  using clock = std::chrono::steady_clock;

  // `socket` must outlive the object and `strand` is the connection's own; `recheck` bounds
  // how long the timer sleeps between looks; `send_stall` is how long a peer may accept no
  // byte of an answer.
  ConnectionDeadline(boost::asio::ip::tcp::socket& socket, const boost::asio::any_io_executor& strand,
                     clock::duration recheck, clock::duration send_stall);
  ~ConnectionDeadline();  // the timer no longer touches the socket
  ConnectionDeadline(const ConnectionDeadline&) = delete;
  ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;

  // The socket is closed once `at` has passed, unless `clear` or a send comes first.
  void expire_at(clock::time_point at);
  void clear() noexcept;

  // Bytes of an answer went out: the peer has another `send_stall` to take more.
  void sent();
  // The answer waits for room in the socket's buffer. While it waits, bytes the peer
  // acknowledges count as progress too: the kernel frees room only in large steps, so a
  // slow but steady reader may make no write possible for a long time.
  void send_blocked();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessary::core
