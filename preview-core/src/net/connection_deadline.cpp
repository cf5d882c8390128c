#include "net/connection_deadline.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <limits>

namespace tessary::core {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr int unknown = std::numeric_limits<int>::max();

}  // namespace

int unacknowledged_bytes(tcp::socket& socket) noexcept {
  int bytes = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &bytes) != 0) return unknown;
  return bytes;
}

struct ConnectionDeadline::State : std::enable_shared_from_this<State> {
  State(tcp::socket& s, const asio::any_io_executor& strand, clock::duration r, clock::duration stall)
      : socket(&s), recheck(r), send_stall(stall), timer(strand) {}

  void arm(clock::time_point at) {
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->fired(ec); });
  }

  void fired(boost::system::error_code ec) {
    if (ec || !socket) return;
    const auto now = clock::now();
    if (watched != unknown) {
      const int queued = unacknowledged_bytes(*socket);
      if (queued < watched) deadline = now + send_stall;
      watched = queued;
    }
    if (deadline <= now) {
      // Ends a read or write in progress and any the connection would start next.
      boost::system::error_code ignored;
      socket->close(ignored);
      return;
    }
    arm(std::min(deadline, now + recheck));
  }

  tcp::socket* socket;
  clock::duration recheck, send_stall;
  asio::steady_timer timer;
  clock::time_point deadline = clock::time_point::max();
  int watched = unknown;  // the send queue at the last look while an answer waits for room
};

ConnectionDeadline::ConnectionDeadline(tcp::socket& socket, const asio::any_io_executor& strand,
                                       clock::duration recheck, clock::duration send_stall)
    : state_(std::make_shared<State>(socket, strand, recheck, send_stall)) {
  state_->arm(clock::now() + recheck);
}

ConnectionDeadline::~ConnectionDeadline() {
  state_->socket = nullptr;
  state_->timer.cancel();
}

void ConnectionDeadline::expire_at(clock::time_point at) {
  state_->deadline = at;
  state_->watched = unknown;
  // The timer never sleeps past `recheck` from its last wake, so a deadline that far ahead
  // needs nothing more; a nearer one brings the wake forward.
  if (state_->timer.expiry() > at) state_->arm(at);
}

void ConnectionDeadline::clear() noexcept {
  state_->deadline = clock::time_point::max();
  state_->watched = unknown;
}

void ConnectionDeadline::sent() { expire_at(clock::now() + state_->send_stall); }

void ConnectionDeadline::send_blocked() {
  if (state_->watched == unknown) state_->watched = unacknowledged_bytes(*state_->socket);
}

}  // namespace tessary::core
