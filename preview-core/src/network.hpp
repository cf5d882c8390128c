// The network side of a preview: the addresses and URLs it is offered on, who may connect,
// its listening socket, and `serve`, the accept loop that runs as the preview's task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "async_event.hpp"
#include "connection.hpp"
#include "error.hpp"
#include "preview.hpp"
#include "unique_fd.hpp"

namespace tessary::core {

using Ipv4 = boost::asio::ip::address_v4;

// At most this many connections are served at once per preview.
inline constexpr std::size_t max_connections = 64;

bool is_private(Ipv4 address) noexcept;     // 10/8, 172.16/12, 192.168/16
bool is_link_local(Ipv4 address) noexcept;  // 169.254/16

// The pure core of `addresses`: private then link-local addresses, each once in ascending
// order, then 127.0.0.1. Everything else (IPv6 is not even representable here) is left out.
std::vector<Ipv4> select_addresses(std::vector<Ipv4> found);
// [127.0.0.1] without `include_lan`; otherwise the interfaces' addresses through
// `select_addresses`. Blocks: call it on the blocking pool.
std::vector<Ipv4> addresses(bool include_lan);
// "http://A.B.C.D:PORT/" for every address, in order.
std::vector<std::string> urls(const std::vector<Ipv4>& addresses, std::uint16_t port);

// Whether a peer may be served: loopback always, private and link-local for `lan`, IPv6 never.
bool admitted(const boost::asio::ip::address& peer, Scope scope) noexcept;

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

// Everything the serving task owns.
struct ServeArgs {
  boost::asio::ip::tcp::acceptor listener;
  SharedDir root;
  Event stop;
  std::uint16_t port = 0;
  Scope scope = Scope::local;
  boost::asio::thread_pool::executor_type blocking;
  // How long a peer may accept no byte of an answer before its connection is closed.
  std::chrono::steady_clock::duration send_stall = send_stall_limit;
};

// Accepts and serves until `stop` is set or the listener is gone, then closes the listener, cuts
// every connection and returns once they all ended. Run it as a Task: an abort also cuts them.
boost::asio::awaitable<void> serve(ServeArgs args);

}  // namespace tessary::core
