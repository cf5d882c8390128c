// Whether one connection waits idle between requests, so that the accept loop can make room
// at the cap by closing the connection idle longest. Touched only on the connection's strand:
// the loop posts its questions there.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <optional>

namespace tessary::core {

class IdleMark {
 public:
  using clock = std::chrono::steady_clock;

  // From `since` on, the connection waits on `socket` for the head of its next request,
  // whose first bytes would land in `buffer`. Both must stay until `busy`.
  void waiting(boost::asio::ip::tcp::socket& socket, const boost::beast::flat_buffer& buffer,
               clock::time_point since) noexcept;
  // A request is being read or answered, or the connection ends.
  void busy() noexcept;

  // Since when the connection has been idle: it waits for a head of which no byte has come.
  std::optional<clock::time_point> idle_since() const;
  // Closes the connection if it is idle, which ends its wait; whether it did.
  bool close_if_idle();

 private:
  boost::asio::ip::tcp::socket* socket_ = nullptr;
  const boost::beast::flat_buffer* buffer_ = nullptr;
  clock::time_point since_{};
};

}  // namespace tessary::core
