#include "net/idle_mark.hpp"

namespace tessary::core {

void IdleMark::waiting(boost::asio::ip::tcp::socket& socket, const boost::beast::flat_buffer& buffer,
                       clock::time_point since) noexcept {
  socket_ = &socket;
  buffer_ = &buffer;
  since_ = since;
}

void IdleMark::busy() noexcept {
  socket_ = nullptr;
  buffer_ = nullptr;
}

std::optional<IdleMark::clock::time_point> IdleMark::idle_since() const {
  if (!socket_ || buffer_->size() != 0) return std::nullopt;
  // Bytes the kernel holds but nobody has read yet are a head on its way too.
  boost::system::error_code ec;
  const auto arrived = socket_->available(ec);
  if (ec || arrived != 0) return std::nullopt;
  return since_;
}

bool IdleMark::close_if_idle() {
  if (!idle_since()) return false;
  boost::system::error_code ignored;
  socket_->close(ignored);
  busy();
  return true;
}

}  // namespace tessary::core
