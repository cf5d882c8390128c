// What one connection waits for, so that the accept loop can make room at the cap by closing
// a connection that only waits. Touched only on the connection's strand: the loop posts its
// questions there.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>

namespace tessary::core {

class IdleMark {
 public:
  using clock = std::chrono::steady_clock;

  enum class Wait {
    next_request,  // kept alive, between requests
    head,          // the rest of a head that has not come whole
  };
  struct Waiting {
    Wait what;
    clock::time_point since;
  };

  // From `since` on, the connection only waits for `socket` to become readable; it has read
  // nothing it has not parsed. `socket` must stay until `busy`.
  void waiting(boost::asio::ip::tcp::socket& socket, Wait what, clock::time_point since) noexcept;
  // The connection reads, answers, or ends.
  void busy() noexcept;

  // What the connection waits for and since when; nothing when it is busy or when bytes have
  // come that it has not read yet, which may be a head on its way.
  std::optional<Waiting> waiting_since() const;
  // Closes the connection if it still waits as `seen` said or since earlier, which ends its
  // wait; whether it did.
  bool close_if_waiting(const Waiting& seen);

 private:
  boost::asio::ip::tcp::socket* socket_ = nullptr;
  Waiting waiting_{};
};

}  // namespace tessary::core
