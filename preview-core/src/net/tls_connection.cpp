#include "net/tls_connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <string>

#include "net/connection.hpp"
#include "net/connection_deadline.hpp"
#include "net/end_on_input.hpp"
#include "net/read_head.hpp"
#include "net/request_answer.hpp"
#include "net/response_head.hpp"
#include "net/tls_reader.hpp"
#include "tessary/core/connection_limits.hpp"

namespace tessary::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A body up to this size goes out in one write with its head: fewer records, fewer sends.
constexpr std::size_t inline_body_bytes = 16 * 1024;
// File bytes are read and encrypted in pieces of this size (four full records).
constexpr std::size_t file_piece_bytes = 64 * 1024;
constexpr auto quiet_stream_check = std::chrono::seconds(10);

// After the handshake the connection's records go straight to the socket (see `write_direct`):
// each SSL_write encrypts one record into the kernel, and only a full socket buffer waits.
asio::awaitable<bool> send(TlsStream& stream, std::string_view bytes, ConnectionDeadline& deadline) {
  SSL* ssl = stream.native_handle();
  while (!bytes.empty()) {
    ::ERR_clear_error();
    const int want = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    const int n = ::SSL_write(ssl, bytes.data(), want);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      deadline.sent();
      continue;
    }
    const int error = ::SSL_get_error(ssl, n);
    ::ERR_clear_error();
    if (error != SSL_ERROR_WANT_WRITE) co_return false;
    // The same bytes are offered again once there is room (OpenSSL asks for that).
    deadline.send_blocked();
    auto [ec] = co_await stream.next_layer().async_wait(tcp::socket::wait_write, use_tuple);
    if (ec) co_return false;
  }
  co_return true;
}

// Asio's engine encrypts into a memory pair and sends every record with an asynchronous write
// of its own, a round through the scheduler each; writing to the (non-blocking) socket
// directly saves that and two copies. False when OpenSSL refuses.
bool write_direct(TlsStream& stream) {
  BIO* socket_bio = ::BIO_new_socket(stream.next_layer().native_handle(), BIO_NOCLOSE);
  if (!socket_bio) return false;
  ::SSL_set0_wbio(stream.native_handle(), socket_bio);
  return true;
}

// The slice's bytes through TLS, a piece at a time; false when the file ended first, since the
// announced length can then no longer be met.
asio::awaitable<bool> send_file(TlsStream& stream, std::string& piece, const FileSlice& slice,
                                ConnectionDeadline& deadline) {
  std::uint64_t offset = slice.offset;
  std::uint64_t left = slice.count;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, file_piece_bytes));
    piece.clear();
    const bool whole = append_file(piece, slice.file->get(), offset, want);
    const bool sent = co_await send(stream, piece, deadline);
    if (!sent || !whole) co_return false;
    offset += want;
    left -= want;
  }
  co_return true;
}

asio::awaitable<bool> send_stream(TlsStream& stream, const std::shared_ptr<BodyStream>& source,
                                  ConnectionDeadline& deadline) {
  // As on a plain connection: anything the peer sends, its close above all, ends the stream.
  const auto strand = co_await asio::this_coro::executor;
  const auto watching = std::make_shared<bool>(true);
  const WatchGuard stop_watching{*watching};
  end_on_input(stream.next_layer(), strand, source, watching);
  BodyStream& body = *source;
  auto last_sent = ConnectionDeadline::clock::now();
  for (;;) {
    deadline.clear();  // waiting for a change is no stall
    auto piece = co_await body.next();
    if (!piece) co_return true;  // ended by the server: a clean end, which the close tells the peer
    const auto now = ConnectionDeadline::clock::now();
    if (now - last_sent >= quiet_stream_check && unacknowledged_bytes(stream.next_layer()) > 0)
      co_return false;
    const bool sent = co_await send(stream, *piece, deadline);
    if (!sent) co_return false;
    last_sent = now;
  }
}

// `head` and `piece` are the connection's own buffers, kept from one answer to the next.
asio::awaitable<bool> write_response(TlsStream& stream, std::string& head, std::string& piece,
                                     const Response& response, bool keep_alive, unsigned version,
                                     ConnectionDeadline& deadline) {
  head_of(head, response, keep_alive, version);
  deadline.sent();
  if (const auto* text = std::get_if<std::string>(&response.body)) {
    if (text->size() <= inline_body_bytes) {
      head += *text;
      const bool sent = co_await send(stream, head, deadline);
      co_return sent;
    }
    const bool head_sent = co_await send(stream, head, deadline);
    if (!head_sent) co_return false;
    const bool sent = co_await send(stream, *text, deadline);
    co_return sent;
  }
  const FileSlice* file = std::get_if<FileSlice>(&response.body);
  const auto* tagged = std::get_if<FileWithTail>(&response.body);
  if (tagged) file = &tagged->file;
  if (file && file->count <= inline_body_bytes) {
    const bool whole =
        append_file(head, file->file->get(), file->offset, static_cast<std::size_t>(file->count));
    if (whole && tagged) head += tagged->tail;
    const bool sent = co_await send(stream, head, deadline);
    co_return sent&& whole;
  }
  const bool head_sent = co_await send(stream, head, deadline);
  if (!head_sent) co_return false;
  if (file) {
    const bool file_sent = co_await send_file(stream, piece, *file, deadline);
    if (!file_sent || !tagged) co_return file_sent;
    const bool tail_sent = co_await send(stream, tagged->tail, deadline);
    co_return tail_sent;
  }
  if (const auto* source = std::get_if<std::shared_ptr<BodyStream>>(&response.body)) {
    const bool streamed = co_await send_stream(stream, *source, deadline);
    co_return streamed;
  }
  co_return true;
}

// The close_notify that tells the peer the connection ended where the server meant it to (a
// stream has no length that would): one alert into the socket, never waited for, nor the
// peer's answer to it.
void say_goodbye(TlsStream& stream) {
  ::SSL_shutdown(stream.native_handle());
  ::ERR_clear_error();
}

struct BusyAtEnd {
  IdleMark& idle;
  ~BusyAtEnd() { idle.busy(); }
};

// The first byte, left in the socket for whoever reads next; nothing when the peer closed,
// failed or the deadline cut the wait. Until it comes the connection only waits for its head,
// as a plain one does, and may give way at the cap like one.
asio::awaitable<std::optional<unsigned char>> first_byte(tcp::socket& socket, IdleMark& idle,
                                                         IdleMark::clock::time_point since) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK);
    if (n == 1) co_return byte;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return std::nullopt;
    idle.waiting(socket, IdleMark::Wait::head, since);
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
    idle.busy();
    if (ec) co_return std::nullopt;
  }
}

// The requests of one TLS connection, read and answered as on a plain one.
asio::awaitable<void> serve_tls(TlsStream& stream, const RequestHandler& handler, const TlsSwitch& tls,
                                ConnectionDeadline& deadline,
                                ConnectionDeadline::clock::time_point first_head_by, IdleMark& idle,
                                IdleMark::clock::time_point connected) {
  // A handshake is on the way to the first head: one that stalls waits for its head, and gives
  // way at the cap like a plain head that does (its own bytes are all a close can lose).
  idle.waiting(stream.next_layer(), IdleMark::Wait::head, connected);
  auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  idle.busy();
  TlsReader reader(stream);
  if (handshake_ec || !write_direct(stream) || !reader.start()) co_return;
  beast::flat_buffer buffer(read_buffer_limit);
  std::string head;
  std::string piece;
  for (bool kept_alive = false;; kept_alive = true) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(read_buffer_limit);
    const auto now = ConnectionDeadline::clock::now();
    deadline.expire_at(kept_alive ? now + head_time_limit : first_head_by);
    const bool got_head =
        co_await read_head(reader, buffer, parser, idle, kept_alive, kept_alive ? now : connected);
    if (!got_head) co_return;
    deadline.clear();
    // Https switched off in place: a TLS connection answers nothing more (the client asks again,
    // in plain, on a new one).
    if (!tls.current()) {
      say_goodbye(stream);
      co_return;
    }

    auto [response, keep_alive, unread_body] = co_await answer_request(handler, parser);
    const bool written =
        co_await write_response(stream, head, piece, response, keep_alive, parser.get().version(), deadline);
    if (!written) co_return;
    if (!keep_alive) say_goodbye(stream);
    if (unread_body) co_await close_after_unread_body(stream.next_layer(), deadline);
    if (!keep_alive) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_either_scheme(tcp::socket socket, std::shared_ptr<const TlsSwitch> tls,
                                          HttpsSides sides, ConnectionDeadline::clock::duration send_stall,
                                          std::shared_ptr<IdleMark> idle) {
  boost::system::error_code mode_ec;
  socket.non_blocking(true, mode_ec);
  if (mode_ec) co_return;
  const auto strand = co_await asio::this_coro::executor;
  const auto began = ConnectionDeadline::clock::now();
  const auto first_head_by = began + head_time_limit;
  std::optional<unsigned char> first;
  {
    ConnectionDeadline deadline(socket, strand, head_time_limit, send_stall);
    deadline.expire_at(first_head_by);
    const BusyAtEnd busy_at_end{*idle};
    first = co_await first_byte(socket, *idle, began);
  }
  if (!first) co_return;
  const auto setup = tls->current();
  if (!setup || !starts_tls(*first)) {
    co_await serve_connection(std::move(socket), std::move(sides.plain), send_stall, std::move(idle),
                              first_head_by);
    co_return;
  }
  auto* context = setup->contexts->for_this_thread();
  if (!context) co_return;
  // TLS writes whole records, often two in a row (tickets, then the answer): Nagle's wait for
  // the peer's delayed acknowledgement would only add its 40 ms.
  boost::system::error_code delay_ec;
  socket.set_option(tcp::no_delay(true), delay_ec);
  TlsStream stream(std::move(socket), *context);
  ConnectionDeadline deadline(stream.next_layer(), strand, head_time_limit, send_stall);
  deadline.expire_at(first_head_by);  // the handshake is part of the way to the first head
  const BusyAtEnd busy_at_end{*idle};
  co_await serve_tls(stream, *sides.secure, *tls, deadline, first_head_by, *idle, began);
}

}  // namespace tessary::core
