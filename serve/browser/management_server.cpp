#include "management_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/grammar/ci_string.hpp>

#include "access_token.hpp"
#include "api.hpp"
#include "failure.hpp"
#include "gate.hpp"
#include "limits.hpp"
#include "tessary/core/async_event.hpp"
#include "tessary/core/async_task.hpp"
#include "tessary/core/http_framing.hpp"
#include "tessary/core/listener.hpp"

namespace tessary::serve::browser {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ManagementServer::State {
  State(asio::any_io_executor ex, Backend& b, std::chrono::steady_clock::duration stall, std::string secret)
      : executor(std::move(ex)), backend(b), send_stall(stall), token(std::move(secret)) {}

  asio::any_io_executor executor;
  Backend& backend;
  std::chrono::steady_clock::duration send_stall;
  const std::string token;  // the secret of the printed address, held by the owner's browser
  std::uint16_t port = 0;
  core::Event stop;
  core::Task serving;  // the shared accept loop, with every connection under it
};

namespace {

using State = ManagementServer::State;

http::response<http::string_body> to_beast(core::Response response, unsigned version, bool keep_alive) {
  http::response<http::string_body> out{http::int_to_status(response.status), version};
  for (const auto& [name, value] : response.headers) out.insert(name, value);
  if (auto* text = std::get_if<std::string>(&response.body)) out.body() = std::move(*text);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  return out;
}

// The answer to one request whose head has been read; reads the body only when the request
// was admitted and needs it. Sets `close` when the connection cannot carry another request.
asio::awaitable<core::Response> answer_request(State& state, const Door& door, beast::tcp_stream& stream,
                                               beast::flat_buffer& buffer,
                                               http::request_parser<http::string_body>& parser, bool& close,
                                               beast::error_code& ec) {
  const auto& request = parser.get();
  const bool unframed = core::unknown_body_length(parser);
  const bool has_body = !parser.is_done() || unframed;
  auto decision = admit(request.method(), request.target(), request, door, unframed);
  if (auto* refusal = std::get_if<core::Response>(&decision)) {
    close = close || has_body;  // refused bodies are never read
    co_return std::move(*refusal);
  }
  const Admitted& admitted = std::get<Admitted>(decision);
  if (admitted.route != Route::start) {
    close = close || has_body;
    co_return co_await respond(admitted, {}, state.backend);
  }

  if (const auto length = parser.content_length(); length && *length > max_body_bytes) {
    close = true;
    co_return failure_response(refusals::payload_too_large);
  }
  if (has_body) {
    if (boost::urls::grammar::ci_is_equal(request[http::field::expect], "100-continue")) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.expires_after(state.send_stall);
      co_await asio::async_write(stream, asio::buffer(go_on), asio::redirect_error(asio::use_awaitable, ec));
      stream.expires_never();
      if (ec) co_return core::Response{};
    }
    parser.body_limit(max_body_bytes);  // a chunked body has no length to check up front
    stream.expires_after(body_timeout);
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    stream.expires_never();
    if (ec == http::error::body_limit) {
      ec = {};
      close = true;
      co_return failure_response(refusals::payload_too_large);
    }
    if (ec) co_return core::Response{};
  }
  co_return co_await respond(admitted, parser.get().body(), state.backend);
}

// Closing a socket with unread input makes the kernel reset the connection, and the peer may
// then lose the answer it was sent (a 413, say). So read and drop a bounded tail first.
asio::awaitable<void> drain(beast::tcp_stream& stream) {
  char sink[8192];
  std::size_t dropped = 0;
  stream.expires_after(linger_timeout);
  while (dropped < max_linger_bytes) {
    beast::error_code ec;
    dropped +=
        co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  stream.expires_never();
}

// Writes the answer a piece at a time, each piece with the stall limit of its own: a peer
// that takes no byte for that long is cut, a slow but steady one never is.
asio::awaitable<void> send(beast::tcp_stream& stream, http::response<http::string_body>& message,
                           bool head_only, std::chrono::steady_clock::duration stall, beast::error_code& ec) {
  http::response_serializer<http::string_body> serializer{message};
  const auto done = [&] { return head_only ? serializer.is_header_done() : serializer.is_done(); };
  if (head_only) serializer.split(true);
  while (!ec && !done()) {
    stream.expires_after(stall);
    co_await http::async_write_some(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  }
  stream.expires_never();
}

asio::awaitable<void> session(std::shared_ptr<State> shared, tcp::socket socket) {
  State& state = *shared;
  const Door door{state.port, state.token};
  auto stream = std::make_unique<beast::tcp_stream>(std::move(socket));
  beast::flat_buffer buffer(max_head_bytes);
  beast::error_code ec;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(max_head_bytes);
      parser.body_limit(boost::none);  // judged after the gate, see answer_request
      stream->expires_after(head_timeout);
      co_await http::async_read_header(*stream, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
      stream->expires_never();
      if (ec) break;

      bool close = !parser.get().keep_alive();
      const bool head = parser.get().method() == http::verb::head;
      const unsigned version = parser.get().version();
      core::Response response = co_await answer_request(state, door, *stream, buffer, parser, close, ec);
      if (ec) break;

      auto message = to_beast(std::move(response), version, !close);
      co_await send(*stream, message, head, state.send_stall, ec);
      if (ec || close) break;
    }
    stream->socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!ec) co_await drain(*stream);
  } catch (...) {
    // A failing or cut request ends its own connection and nothing else.
  }
  stream->socket().close(ec);
}

}  // namespace

std::expected<std::unique_ptr<ManagementServer>, core::Error> ManagementServer::start(
    asio::any_io_executor executor, Backend& backend, std::chrono::steady_clock::duration send_stall) {
  auto token = make_access_token();
  if (!token) return std::unexpected(core::Error::StartFailed);
  auto state = std::make_shared<State>(executor, backend, send_stall, std::move(*token));
  auto listener = core::bind_listener(executor, core::Scope::local);
  if (!listener) return std::unexpected(listener.error());
  state->port = listener->port;
  // The page's few connections are never closed to make room for others.
  core::ConnectionBody serve_one = [state](tcp::socket socket, std::shared_ptr<core::IdleMark>) {
    return session(state, std::move(socket));
  };
  state->serving = core::Task::spawn(executor, core::accept_loop(std::move(listener->acceptor), state->stop,
                                                                 core::Scope::local, std::move(serve_one)));
  return std::unique_ptr<ManagementServer>(new ManagementServer(std::move(state)));
}

ManagementServer::~ManagementServer() { stop(); }

std::uint16_t ManagementServer::port() const noexcept { return state_->port; }

std::string ManagementServer::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/?token=" + state_->token;
}

void ManagementServer::stop() {
  state_->stop.set();
  asio::co_spawn(state_->executor, state_->serving.wait(), asio::use_future).get();
}

}  // namespace tessary::serve::browser
