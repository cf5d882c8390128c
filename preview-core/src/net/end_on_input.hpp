// Ending a stream's answer as soon as its peer sends anything or goes: a peer sends nothing more
// on a stream, so whatever comes, its close above all, ends it at once instead of at the next piece.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "tessary/core/response.hpp"

namespace tessary::core {

// Ends `source` once the peer sends anything or goes. A wait for readability may also wake
// for bytes already read before it began, so what is there is looked at first. Runs on the
// connection's strand while `watching` holds, so the socket is still the connection's.
inline void end_on_input(boost::asio::ip::tcp::socket& socket, const boost::asio::any_io_executor& strand,
                         const std::shared_ptr<BodyStream>& source, const std::shared_ptr<bool>& watching) {
  auto on_readable = [&socket, strand, source, watching](boost::system::error_code ec) {
    if (ec || !*watching) return;
    char byte = 0;
    boost::system::error_code peek_ec;
    socket.receive(boost::asio::buffer(&byte, 1), boost::asio::ip::tcp::socket::message_peek, peek_ec);
    if (peek_ec == boost::asio::error::would_block || peek_ec == boost::asio::error::try_again) {
      end_on_input(socket, strand, source, watching);
      return;
    }
    source->end();
  };
  socket.async_wait(boost::asio::ip::tcp::socket::wait_read,
                    boost::asio::bind_executor(strand, std::move(on_readable)));
}

struct WatchGuard {
  bool& watching;
  ~WatchGuard() { watching = false; }
};

}  // namespace tessary::core
