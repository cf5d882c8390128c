#include "tessary/core/listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "tessary/core/addresses.hpp"
#include "tessary/core/async_task.hpp"

namespace tessary::core {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::expected<Listener, Error> bind_listener(asio::any_io_executor ex, Scope scope) {
  // No socket options beyond address and port: the system's defaults apply.
  const tcp::endpoint where(scope == Scope::lan ? Ipv4::any() : Ipv4::loopback(), 0);
  tcp::acceptor acceptor(ex);
  error_code ec;
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  const auto local = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
  if (ec || local.port() == 0) return std::unexpected(Error::StartFailed);
  return Listener{std::move(acceptor), local.port()};
}

bool listener_gone(const error_code& ec) noexcept {
  return ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::invalid_argument;
}

std::chrono::milliseconds AcceptBackoff::after_failure() noexcept {
  const auto wait = next_;
  next_ = std::min(next_ * 2, longest);
  return wait;
}

namespace {

// The accept loop's state. It lives on the serving task's strand: the loop and every
// callback below touch it only there.
struct Loop {
  Loop(asio::any_io_executor strand, tcp::acceptor acceptor, ConnectionExecutors where)
      : strand(strand),
        wake(strand, asio::steady_timer::time_point::max()),
        retry(strand),
        listener(std::move(acceptor)),
        where(std::move(where)) {}

  // Whatever happened, the loop looks at everything again.
  void poke() { wake.cancel(); }

  asio::any_io_executor strand;
  asio::steady_timer wake;
  asio::steady_timer retry;  // the pause after a failed accept
  AcceptBackoff backoff;
  tcp::acceptor listener;
  ConnectionExecutors where;
  std::optional<std::tuple<error_code, tcp::socket>> accepted;
  std::map<std::uint64_t, Task> connections;
  std::vector<std::uint64_t> ended;
  std::uint64_t next_connection = 0;
  Task stop_watcher;
};

// The socket is made on the executor that will serve it, so it never changes hands; the
// connection's task, timers and cancellation all stay there.
void accept_next(const std::shared_ptr<Loop>& loop) {
  auto on_accept = asio::bind_executor(loop->strand, [loop](error_code ec, tcp::socket socket) {
    loop->accepted.emplace(ec, std::move(socket));
    loop->poke();
  });
  loop->listener.async_accept(loop->where ? loop->where() : loop->listener.get_executor(),
                              std::move(on_accept));
}

// A failed accept that leaves the listener in place: accept again after a pause, so that a
// full descriptor table or a moment without memory does not end the preview.
void retry_later(const std::shared_ptr<Loop>& loop) {
  loop->retry.expires_after(loop->backoff.after_failure());
  loop->retry.async_wait([loop](error_code ec) {
    if (!ec && loop->listener.is_open()) accept_next(loop);
  });
}

asio::awaitable<void> watch(Event stop, std::shared_ptr<Loop> loop) {
  co_await stop.wait();
  asio::post(loop->strand, [loop] { loop->poke(); });
}

// Closes the listener and cuts every connection however the loop is left, also when the
// serving task itself is aborted.
struct Cutoff {
  std::shared_ptr<Loop> loop;
  void operator()() const {
    error_code ignored;
    loop->listener.close(ignored);
    loop->retry.cancel();
    loop->stop_watcher.abort();
    for (auto& [id, task] : loop->connections) task.abort();
  }
  ~Cutoff() { (*this)(); }
};

void admit(const std::shared_ptr<Loop>& loop, tcp::socket socket, Scope scope,
           const ConnectionBody& serve_one) {
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  // Refused connections get no answer: the socket closes as it goes out of scope.
  if (ec || !admitted(peer.address(), scope) || loop->connections.size() >= max_connections) return;
  const auto id = loop->next_connection++;
  auto on_end = [loop, id] {
    asio::post(loop->strand, [loop, id] {
      loop->ended.push_back(id);
      loop->poke();
    });
  };
  auto io = socket.get_executor();
  loop->connections.emplace(id, Task::spawn(io, serve_one(std::move(socket)), std::move(on_end)));
}

}  // namespace

asio::awaitable<void> accept_loop(tcp::acceptor listener, Event stop, Scope scope, ConnectionBody serve_one,
                                  ConnectionExecutors where) {
  const auto strand = co_await asio::this_coro::executor;
  const auto io = listener.get_executor();
  auto loop = std::make_shared<Loop>(strand, std::move(listener), std::move(where));
  Cutoff cutoff{loop};
  loop->stop_watcher = Task::spawn(io, watch(stop, loop));
  accept_next(loop);

  for (;;) {
    // Fixed order when several things are ready: the stop, then ended connections, then accepts.
    if (stop.is_set()) break;
    if (!loop->ended.empty()) {
      for (auto id : loop->ended) loop->connections.erase(id);
      loop->ended.clear();
      continue;
    }
    if (loop->accepted) {
      auto [ec, socket] = std::move(*loop->accepted);
      loop->accepted.reset();
      if (ec && listener_gone(ec)) break;  // this preview stops serving for good
      if (ec) {
        retry_later(loop);
        continue;
      }
      loop->backoff.reset();
      admit(loop, std::move(socket), scope, serve_one);
      accept_next(loop);
      continue;
    }
    loop->wake.expires_at(asio::steady_timer::time_point::max());
    co_await loop->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto cancel = co_await asio::this_coro::cancellation_state;
    if (cancel.cancelled() != asio::cancellation_type::none) co_return;
  }

  cutoff();
  for (auto& entry : loop->connections) co_await entry.second.wait();
}

}  // namespace tessary::core
