// The management server: the page and its HTTP API on 127.0.0.1, on a port the system picks.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "backend.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/error.hpp"

namespace tessary::serve::browser {

class ManagementServer {
 public:
  // Makes the access secret, binds and starts accepting on `executor`. Fails with StartFailed
  // when the bind fails or the kernel gives no random bytes.
  // The backend must outlive the server. `send_stall` is how long a peer may accept no
  // byte of an answer before its connection is closed.
  static std::expected<std::unique_ptr<ManagementServer>, core::Error> start(
      boost::asio::any_io_executor executor, Backend& backend,
      std::chrono::steady_clock::duration send_stall = core::send_stall_limit);
  ~ManagementServer();  // stop()

  std::uint16_t port() const noexcept;
  // http://127.0.0.1:PORT/?token=SECRET: the page's address for the owner alone, so it goes to
  // the owner's terminal and nowhere else.
  std::string url() const;

  // Closes the listener, cuts every connection and returns once all of them have ended.
  // Blocks the calling thread, so it must not run on one of the executor's threads.
  void stop();

  struct State;

 private:
  explicit ManagementServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tessary::serve::browser
