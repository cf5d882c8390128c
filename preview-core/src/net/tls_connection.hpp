// One admitted connection of a preview that speaks https: TLS when its first byte starts a
// handshake record, plain HTTP otherwise, on the same port.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "net/idle_mark.hpp"
#include "net/request_handler.hpp"
#include "tls/server_context.hpp"

namespace tessary::core {

// The first byte of every TLS connection: a handshake record's content type.
inline constexpr unsigned char tls_handshake_record = 0x16;

// Which way a connection goes, told by its first byte.
constexpr bool starts_tls(unsigned char first) noexcept { return first == tls_handshake_record; }

// The two sides of one https preview: what a TLS connection's requests are handed to, and
// what a plain one's are.
struct HttpsSides {
  std::shared_ptr<const RequestHandler> secure;
  std::shared_ptr<const RequestHandler> plain;
};

// Never fails, as `serve_connection`. The handshake counts toward the first head's time
// limit. The switch is read once at the first byte (off: plain whatever comes), and by a TLS
// connection at each request: once https is off it answers nothing more and ends.
boost::asio::awaitable<void> serve_either_scheme(boost::asio::ip::tcp::socket socket,
                                                 std::shared_ptr<const TlsSwitch> tls, HttpsSides sides,
                                                 std::chrono::steady_clock::duration send_stall,
                                                 std::shared_ptr<IdleMark> idle);

}  // namespace tessary::core
