#include "read_deadline.hpp"

#include <algorithm>

namespace tessary::core {

namespace asio = boost::asio;
using asio::ip::tcp;

struct ReadDeadline::State : std::enable_shared_from_this<State> {
  State(tcp::socket& s, const asio::any_io_executor& strand, clock::duration r)
      : socket(&s), recheck(r), timer(strand) {}

  void arm(clock::time_point at) {
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->fired(ec); });
  }

  void fired(boost::system::error_code ec) {
    if (ec || !socket) return;
    const auto now = clock::now();
    if (deadline <= now) {
      // Ends a read in progress and any the connection would start next.
      boost::system::error_code ignored;
      socket->close(ignored);
      return;
    }
    arm(std::min(deadline, now + recheck));
  }

  tcp::socket* socket;
  clock::duration recheck;
  asio::steady_timer timer;
  clock::time_point deadline = clock::time_point::max();
};

ReadDeadline::ReadDeadline(tcp::socket& socket, const asio::any_io_executor& strand, clock::duration recheck)
    : state_(std::make_shared<State>(socket, strand, recheck)) {
  state_->arm(clock::now() + recheck);
}

ReadDeadline::~ReadDeadline() {
  state_->socket = nullptr;
  state_->timer.cancel();
}

void ReadDeadline::expire_at(clock::time_point at) {
  state_->deadline = at;
  // The timer never sleeps past `recheck` from its last wake, so a deadline that far ahead
  // needs nothing more; a nearer one brings the wake forward.
  if (state_->timer.expiry() > at) state_->arm(at);
}

void ReadDeadline::clear() noexcept { state_->deadline = clock::time_point::max(); }

}  // namespace tessary::core
