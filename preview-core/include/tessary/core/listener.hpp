// A preview's listening socket and the accept loop that runs as its serving task: who is
// admitted, how many at once, what a failed accept means, and the cut-off at the end.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "tessary/core/async_event.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/error.hpp"
#include "tessary/core/scope.hpp"

namespace tessary::core {

struct Listener {
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
};
// 127.0.0.1 for `local`, 0.0.0.0 for `lan`, on a port the system picks. StartFailed otherwise.
std::expected<Listener, Error> bind_listener(boost::asio::any_io_executor ex, Scope scope);

// Whether a failed accept means the listener itself is gone (closed, or no longer a listening
// socket). Every other failure, a full descriptor table or a lack of buffers or memory among
// them, passes: the accept loop waits and accepts again.
bool listener_gone(const boost::system::error_code& ec) noexcept;

// The waits between accepts that keep failing: 10 ms, doubled each time up to 1 s.
class AcceptBackoff {
 public:
  std::chrono::milliseconds after_failure() noexcept;
  void reset() noexcept { next_ = first; }

 private:
  static constexpr std::chrono::milliseconds first{10}, longest{1000};
  std::chrono::milliseconds next_ = first;
};

// Marks when a connection only waits, between requests or for the rest of a head
// (net/idle_mark.hpp); a body that never marks it keeps its connection from ever being closed
// to make room.
class IdleMark;
// Serves one admitted connection until it ends.
using ConnectionBody =
    std::function<boost::asio::awaitable<void>(boost::asio::ip::tcp::socket, std::shared_ptr<IdleMark>)>;
// Where the next accepted connection will live and be served; called on the loop's strand.
// Empty: on the listener's own executor.
using ConnectionExecutors = std::function<boost::asio::any_io_executor()>;
// Called on the loop's strand when an accept failed for want of a descriptor (the process's
// table or the system's is full), before the pause: the layers above close what they keep
// open only for speed.
using DescriptorsShort = std::function<void()>;

// Accepts peers `scope` admits, at most `max_connections` at once (`max_network_connections`
// from outside loopback, `max_connections_per_peer` from one such address), each served by
// `serve_one` on the executor `where` gives it, until `stop` is set or the listener is gone;
// then closes the listener, cuts every connection and returns once they all ended. At the cap
// a newcomer takes the place of a connection that only waits, if one may give way (see
// connection_limits.hpp). Run it as a Task: an abort also cuts them.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener, Event stop, Scope scope,
                                         ConnectionBody serve_one, ConnectionExecutors where = {},
                                         DescriptorsShort descriptors_short = {});

}  // namespace tessary::core
