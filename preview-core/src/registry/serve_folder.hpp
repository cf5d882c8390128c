// `serve`: the serving task of one preview, the folder's request handler behind the accept
// loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tessary/core/async_event.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/listener.hpp"
#include "tessary/core/scope.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {
class LiveSite;
class TlsSwitch;
}  // namespace tessary::core

namespace tessary::core {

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
  // The scheduler of each admitted connection; empty: the listener's.
  ConnectionExecutors connections{};
  // Its live mode, which the registry turns on and off; empty: one of its own, off.
  std::shared_ptr<LiveSite> live{};
  // The folder's canonical path, opened again when the folder is removed and made again;
  // empty: never.
  std::string path{};
  // Its https setting, which the registry switches; empty: plain HTTP only, as a preview on
  // loopback always is.
  std::shared_ptr<TlsSwitch> tls{};
};

// Accepts and serves until `stop` is set or the listener is gone, then closes the listener,
// cuts every connection and returns once they all ended. Run it as a Task: an abort also
// cuts them.
boost::asio::awaitable<void> serve(ServeArgs args);

}  // namespace tessary::core
