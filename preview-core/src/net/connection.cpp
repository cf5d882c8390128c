#include "net/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "net/connection_deadline.hpp"
#include "net/end_on_input.hpp"
#include "net/read_head.hpp"
#include "net/request_answer.hpp"
#include "net/response_head.hpp"
#include "tessary/core/response.hpp"

namespace tessary::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// One sendfile call moves at most this much; after this many bytes in a row the task
// yields, so that one fast download cannot hold a worker thread.
constexpr std::size_t slice_bytes = 256 * 1024;
constexpr std::size_t yield_after_bytes = 4 * 1024 * 1024;
// A head is a status line and a few headers; reserved once per connection.
constexpr std::size_t head_reserve_bytes = 512;
constexpr std::size_t drain_chunk_bytes = 4096;
// A file body up to this size is read behind its head and sent with it: one send instead
// of a send and a sendfile, the costlier of the two for a small body.
constexpr std::size_t inline_body_bytes = 4096;
// A stream quiet this long whose last piece is still unacknowledged has lost its peer.
constexpr auto quiet_stream_check = std::chrono::seconds(10);

// Appends the slice's bytes to `out`. False when the file ended or failed first: what was
// read still goes out, and the connection then ends, as after a short sendfile.
// TCP_CORK for one answer: partial segments wait until it goes, then leave at once.
// A socket the deadline closed meanwhile is left alone (its number may be another's by now).
class Cork {
 public:
  explicit Cork(tcp::socket& socket) : socket_(socket) { set(1); }
  ~Cork() { set(0); }
  Cork(const Cork&) = delete;
  Cork& operator=(const Cork&) = delete;

 private:
  void set(int on) const noexcept {
    if (socket_.is_open()) ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
  tcp::socket& socket_;
};

// `head` may carry a small body behind it. `flags` is MSG_MORE when file bytes follow, so
// the kernel can pack the head with them.
asio::awaitable<bool> send_head(tcp::socket& socket, std::string_view head, int flags,
                                ConnectionDeadline& deadline) {
  // A head fits an idle socket's buffer, so a direct send usually finishes it without a
  // round through the scheduler; what it leaves goes the asynchronous way.
  boost::system::error_code ec;
  std::size_t sent = socket.send(asio::buffer(head.data(), head.size()), flags, ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  while (sent < head.size()) {
    deadline.send_blocked();
    auto [ec, n] =
        co_await socket.async_send(asio::buffer(head.data() + sent, head.size() - sent), flags, use_tuple);
    if (ec) co_return false;
    sent += n;
    deadline.sent();
  }
  co_return true;
}

// Sends the slice straight from the file. False when the connection must end: an error, or
// the file ended before `count` bytes, so the announced length can no longer be met.
asio::awaitable<bool> send_file(tcp::socket& socket, const FileSlice& slice, ConnectionDeadline& deadline) {
  auto offset = static_cast<off_t>(slice.offset);
  std::uint64_t left = slice.count;
  std::size_t since_yield = 0;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, slice_bytes));
    const ssize_t n = ::sendfile(socket.native_handle(), slice.file->get(), &offset, want);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      since_yield += static_cast<std::size_t>(n);
      deadline.sent();
      if (since_yield >= yield_after_bytes) {
        since_yield = 0;
        const auto ex = co_await asio::this_coro::executor;
        co_await asio::post(ex, asio::use_awaitable);
      }
      continue;
    }
    if (n == 0) co_return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    since_yield = 0;
    // The deadline closes the socket when the peer stalls, which ends this wait.
    deadline.send_blocked();
    auto [wait_ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    if (wait_ec) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> send_text(tcp::socket& socket, std::string_view head, std::string_view text,
                                ConnectionDeadline& deadline) {
  beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(
      std::array{asio::buffer(head), asio::buffer(text)});
  std::size_t left = head.size() + text.size();
  // As with a head: a direct send first, the asynchronous way only for what it leaves.
  boost::system::error_code ec;
  std::size_t n = socket.write_some(rest, ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  for (;;) {
    rest.consume(n);
    left -= n;
    if (left == 0) co_return true;
    if (n > 0) deadline.sent();
    deadline.send_blocked();
    auto [write_ec, written] = co_await socket.async_write_some(rest, use_tuple);
    if (write_ec) co_return false;
    n = written;
  }
}

// A stream's pieces as they come; false once it is over, since only the close ends its body.
// A piece that finds the earlier ones unacknowledged after a long quiet means the peer is gone.
asio::awaitable<bool> send_stream(tcp::socket& socket, std::string_view head,
                                  const std::shared_ptr<BodyStream>& source, ConnectionDeadline& deadline) {
  const bool head_sent = co_await send_head(socket, head, 0, deadline);
  if (!head_sent) co_return false;
  // The peer sends nothing more on a stream: anything readable, its close above all, ends the
  // stream at once instead of at the next piece.
  const auto strand = co_await asio::this_coro::executor;
  const auto watching = std::make_shared<bool>(true);
  const WatchGuard stop_watching{*watching};
  end_on_input(socket, strand, source, watching);
  BodyStream& stream = *source;
  auto last_sent = ConnectionDeadline::clock::now();
  for (;;) {
    deadline.clear();  // waiting for a change is no stall
    auto piece = co_await stream.next();
    if (!piece) co_return false;
    const auto now = ConnectionDeadline::clock::now();
    if (now - last_sent >= quiet_stream_check && unacknowledged_bytes(socket) > 0) co_return false;
    const std::string_view no_head;  // named (g++ 12, see preview-core/README.md)
    const bool sent = co_await send_text(socket, no_head, *piece, deadline);
    if (!sent) co_return false;
    last_sent = now;
  }
}

asio::awaitable<bool> write_response(tcp::socket& socket, std::string& head, const Response& response,
                                     bool keep_alive, unsigned version, ConnectionDeadline& deadline) {
  head_of(head, response, keep_alive, version);
  deadline.sent();
  if (const auto* text = std::get_if<std::string>(&response.body)) {
    const bool sent = co_await send_text(socket, head, *text, deadline);
    co_return sent;
  }
  if (const auto* file = std::get_if<FileSlice>(&response.body)) {
    if (file->count <= inline_body_bytes) {
      const bool whole =
          append_file(head, file->file->get(), file->offset, static_cast<std::size_t>(file->count));
      const bool sent = co_await send_head(socket, head, 0, deadline);
      if (!sent) co_return false;
      co_return whole;
    }
    const bool head_sent = co_await send_head(socket, head, MSG_MORE, deadline);
    if (!head_sent) co_return false;
    const bool body_sent = co_await send_file(socket, *file, deadline);
    co_return body_sent;
  }
  if (const auto* tagged = std::get_if<FileWithTail>(&response.body)) {
    // The tail is a small write after the file: on its own, Nagle's algorithm would hold it
    // until the peer acknowledges the file, up to its delayed acknowledgement (40 ms). Corked,
    // head, file and tail leave as full segments and the last one at once when uncorked.
    Cork cork(socket);
    const bool head_sent = co_await send_head(socket, head, MSG_MORE, deadline);
    if (!head_sent) co_return false;
    const bool file_sent = co_await send_file(socket, tagged->file, deadline);
    if (!file_sent) co_return false;
    const std::string_view no_head;  // named (g++ 12, see preview-core/README.md)
    const bool tail_sent = co_await send_text(socket, no_head, tagged->tail, deadline);
    co_return tail_sent;
  }
  if (const auto* stream = std::get_if<std::shared_ptr<BodyStream>>(&response.body)) {
    const bool streamed = co_await send_stream(socket, head, *stream, deadline);
    co_return streamed;
  }
  const bool head_sent = co_await send_head(socket, head, 0, deadline);
  co_return head_sent;
}

// Leaves the connection marked busy however its coroutine ends, so that the mark never
// points at a socket that is gone.
struct BusyAtEnd {
  IdleMark& idle;
  ~BusyAtEnd() { idle.busy(); }
};

}  // namespace

asio::awaitable<void> close_after_unread_body(tcp::socket& socket, ConnectionDeadline& deadline) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  std::array<char, drain_chunk_bytes> sink;
  std::size_t discarded = 0;
  deadline.expire_at(ConnectionDeadline::clock::now() + unread_input_drain_time);
  while (discarded < unread_input_drain_bytes) {
    auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
    if (read_ec) break;
    discarded += n;
  }
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const RequestHandler> handler,
                                       ConnectionDeadline::clock::duration send_stall,
                                       std::shared_ptr<IdleMark> idle,
                                       std::optional<ConnectionDeadline::clock::time_point> first_head_by) {
  // Once for the connection: our own sends and sendfile then return at once on a full
  // buffer instead of parking the worker thread.
  boost::system::error_code mode_ec;
  socket.non_blocking(true, mode_ec);
  if (mode_ec) co_return;
  const auto strand = co_await asio::this_coro::executor;
  ConnectionDeadline deadline(socket, strand, head_time_limit, send_stall);
  beast::flat_buffer buffer(read_buffer_limit);
  const BusyAtEnd busy_at_end{*idle};
  std::string head;
  head.reserve(head_reserve_bytes);
  for (bool kept_alive = false;; kept_alive = true) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(read_buffer_limit);
    // Also bounds the wait for the next request on a kept-alive connection.
    const auto now = ConnectionDeadline::clock::now();
    deadline.expire_at(!kept_alive && first_head_by ? *first_head_by : now + head_time_limit);
    const bool got_head = co_await read_head(socket, buffer, parser, *idle, kept_alive, now);
    if (!got_head) co_return;
    deadline.clear();

    auto [response, keep_alive, unread_body] = co_await answer_request(*handler, parser);
    const bool written =
        co_await write_response(socket, head, response, keep_alive, parser.get().version(), deadline);
    if (!written) co_return;
    if (unread_body) co_await close_after_unread_body(socket, deadline);
    if (!keep_alive) co_return;
  }
}

}  // namespace tessary::core
