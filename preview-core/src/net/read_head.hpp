// Reading a request's head so that a connection can give way at the cap while it waits: one
// loop for plain sockets and for TLS, over a source that reads without blocking.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "net/idle_mark.hpp"

namespace tessary::core {

// A plain socket holds nothing beyond what the kernel has, and only ever waits to read.
inline boost::asio::ip::tcp::socket& socket_of(boost::asio::ip::tcp::socket& socket) noexcept {
  return socket;
}
inline bool holds_input(const boost::asio::ip::tcp::socket&) noexcept { return false; }
inline boost::asio::ip::tcp::socket::wait_type awaited(const boost::asio::ip::tcp::socket&) noexcept {
  return boost::asio::ip::tcp::socket::wait_read;
}

// Reads the next request's head. Between reads the connection only waits for its socket, and a
// read parses all it took, so that a connection the accept loop sees waiting has read no request:
// closing it for room loses none. Kept alive with nothing of the next request in hand, it waits
// first and reads only once something came. `Source` reads synchronously and reports
// would_block; `holds_input` says it has taken bytes the parser has not seen yet (TLS records).
// `since`: when the wait for this head began, if it is one (the next request's starts with its
// first byte).
template <class Source>
boost::asio::awaitable<bool> read_head(
    Source& source, boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::empty_body>& parser, IdleMark& idle,
    bool kept_alive, IdleMark::clock::time_point since) {
  namespace asio = boost::asio;
  using Wait = IdleMark::Wait;
  const auto got_some = [&] { return buffer.size() != 0 || parser.got_some() || holds_input(source); };
  auto what = kept_alive && !got_some() ? Wait::next_request : Wait::head;
  // A wait for readability may also wake for bytes read before it began: only a read that
  // took something ends the wait for the next request.
  for (bool read_now = what == Wait::head;; read_now = true) {
    if (read_now) {
      boost::system::error_code ec;
      boost::beast::http::read_header(source, buffer, parser, ec);
      if (!ec) co_return true;
      if (ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
      if (what == Wait::next_request && got_some()) {
        what = Wait::head;
        since = IdleMark::clock::now();
      }
    }
    idle.waiting(socket_of(source), what, since);
    auto [wait_ec] =
        co_await socket_of(source).async_wait(awaited(source), asio::as_tuple(asio::use_awaitable));
    idle.busy();
    if (wait_ec) co_return false;
  }
}

}  // namespace tessary::core
