#include "net/idle_mark.hpp"

namespace tessary::core {

void IdleMark::waiting(boost::asio::ip::tcp::socket& socket, Wait what, clock::time_point since) noexcept {
  socket_ = &socket;
  waiting_ = {what, since};
}

void IdleMark::busy() noexcept { socket_ = nullptr; }

std::optional<IdleMark::Waiting> IdleMark::waiting_since() const {
  if (!socket_) return std::nullopt;
  // The connection reads only once it is busy, so whatever has come is in the kernel.
  boost::system::error_code ec;
  const auto arrived = socket_->available(ec);
  if (ec || arrived != 0) return std::nullopt;
  return waiting_;
}

bool IdleMark::close_if_waiting(const Waiting& seen) {
  const auto now = waiting_since();
  if (!now || now->what != seen.what || now->since > seen.since) return false;
  boost::system::error_code ignored;
  socket_->close(ignored);
  busy();
  return true;
}

}  // namespace tessary::core
