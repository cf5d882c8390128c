/*
 * Chooses the IPv4 addresses a preview is offered on, decides which peers get in, and runs the
 * accept loop. Callbacks do not touch the connection table: they leave a result in `Loop` on its
 * strand and cancel the `wake` timer, and the loop in `serve` then acts on it. One accept is
 * outstanding at a time; the next starts after the last result was handled, or after a pause if it
 * failed. However the coroutine ends, `Cutoff` closes the listener and aborts the connections.
 */
#include "network.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "async_task.hpp"
#include "connection.hpp"
#include "content.hpp"

namespace tessary::core {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

bool is_private(Ipv4 address) noexcept {
  const auto b = address.to_bytes();
  // The middle range fixes only the upper four bits of the second byte: 172.31 gives 31 & 0xF0 =
  // 16 and matches, 172.32 gives 32 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool is_link_local(Ipv4 address) noexcept {
  const auto b = address.to_bytes();
  return b[0] == 169 && b[1] == 254;
}

std::vector<Ipv4> select_addresses(std::vector<Ipv4> found) {
  std::erase_if(found, [](Ipv4 a) { return a.is_loopback() || !(is_private(a) || is_link_local(a)); });
  const auto key = [](Ipv4 a) { return std::pair(is_link_local(a), a.to_uint()); };
  std::ranges::sort(found, {}, key);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  found.push_back(Ipv4::loopback());
  return found;
}

std::vector<Ipv4> addresses(bool include_lan) {
  if (!include_lan) return {Ipv4::loopback()};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {Ipv4::loopback()};
  std::vector<Ipv4> found;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    found.emplace_back(ntohl(in->sin_addr.s_addr));
  }
  ::freeifaddrs(list);
  return select_addresses(std::move(found));
}

std::vector<std::string> urls(const std::vector<Ipv4>& addresses, std::uint16_t port) {
  std::array<char, 8> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), port).ptr;
  const std::string_view port_text(digits.data(), static_cast<std::size_t>(end - digits.data()));
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const auto& a : addresses) {
    std::string url = "http://";
    url += a.to_string();
    url += ':';
    url += port_text;
    url += '/';
    out.push_back(std::move(url));
  }
  return out;
}

bool admitted(const asio::ip::address& peer, Scope scope) noexcept {
  if (!peer.is_v4()) return false;
  const auto v4 = peer.to_v4();
  if (v4.is_loopback()) return true;
  return scope == Scope::lan && (is_private(v4) || is_link_local(v4));
}

std::expected<Listener, Error> bind_listener(asio::any_io_executor ex, Scope scope) {
  // No socket options beyond address and port: the system's defaults apply.
  const tcp::endpoint where(scope == Scope::lan ? Ipv4::any() : Ipv4::loopback(), 0);
  tcp::acceptor acceptor(ex);
  error_code ec;
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // The bind asked for port 0, so the port the system picked can only be read back from the bound
  // socket.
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
  // Successive failures wait 10, 20, 40 and so on up to 640 ms; the next doubling, 1280, is cut to
  // 1000.
  next_ = std::min(next_ * 2, longest);
  return wait;
}

namespace {

// The accept loop's state. It lives on the serving task's strand: the loop and every
// callback below touch it only there.
struct Loop {
  Loop(asio::any_io_executor strand, tcp::acceptor acceptor)
      : strand(strand),
        wake(strand, asio::steady_timer::time_point::max()),
        retry(strand),
        listener(std::move(acceptor)) {}

  // Whatever happened, the loop looks at everything again.
  void poke() { wake.cancel(); }

  asio::any_io_executor strand;
  // Serves as a signal, not a clock: it is set to the farthest time, and cancelling it is what
  // resumes the loop.
  asio::steady_timer wake;
  asio::steady_timer retry;  // the pause after a failed accept
  AcceptBackoff backoff;
  tcp::acceptor listener;
  std::optional<std::tuple<error_code, tcp::socket>> accepted;
  std::map<std::uint64_t, Task> connections;
  std::vector<std::uint64_t> ended;
  std::uint64_t next_connection = 0;
  Task stop_watcher;
};

void accept_next(const std::shared_ptr<Loop>& loop) {
  loop->listener.async_accept(asio::bind_executor(loop->strand, [loop](error_code ec, tcp::socket socket) {
    loop->accepted.emplace(ec, std::move(socket));
    loop->poke();
  }));
}

// A failed accept that leaves the listener in place: accept again after a pause, so that a
// full descriptor table or a moment without memory does not end the preview.
void retry_later(const std::shared_ptr<Loop>& loop) {
  loop->retry.expires_after(loop->backoff.after_failure());
  loop->retry.async_wait([loop](error_code ec) {
    // Cancelling the timer sets `ec`; the second test covers a timer that had already expired when
    // the listener was closed.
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
  // After a normal exit this follows the explicit call in `serve`, so each step above must bear
  // being repeated.
  ~Cutoff() { (*this)(); }
};

void admit(const std::shared_ptr<Loop>& loop, tcp::socket socket, Scope scope,
           const std::shared_ptr<const Router>& router, std::chrono::steady_clock::duration send_stall) {
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  // Refused connections get no answer: the socket closes as it goes out of scope.
  if (ec || !admitted(peer.address(), scope) || loop->connections.size() >= max_connections) return;
  const auto id = loop->next_connection++;
  auto on_end = [loop, id] {
    // Posting matters even if the task ends at once on another thread: the handler has to wait for
    // the strand `admit` is running on, so the table entry exists before the loop is told to erase
    // it.
    asio::post(loop->strand, [loop, id] {
      loop->ended.push_back(id);
      loop->poke();
    });
  };
  // Read beforehand because the call below moves the socket within the same argument list, whose
  // evaluation order is unspecified.
  auto io = socket.get_executor();
  loop->connections.emplace(
      id, Task::spawn(io, serve_connection(std::move(socket), router, send_stall), std::move(on_end)));
}

}  // namespace

asio::awaitable<void> serve(ServeArgs args) {
  const auto strand = co_await asio::this_coro::executor;
  const auto io = args.listener.get_executor();
  const auto router = core::router(args.root, args.port, args.scope == Scope::lan, args.blocking);
  args.root.reset();  // the router holds the folder from now on
  auto loop = std::make_shared<Loop>(strand, std::move(args.listener));
  Cutoff cutoff{loop};
  loop->stop_watcher = Task::spawn(io, watch(args.stop, loop));
  accept_next(loop);

  for (;;) {
    // Fixed order when several things are ready: the stop, then ended connections, then accepts.
    if (args.stop.is_set()) break;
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
        // The timer starts the next accept, so the loop must not start one here as well.
        retry_later(loop);
        continue;
      }
      loop->backoff.reset();
      admit(loop, std::move(socket), args.scope, router, args.send_stall);
      accept_next(loop);
      continue;
    }
    // No wake-up is lost between the checks above and this wait: callbacks need the strand the
    // loop is still holding, and earlier ones left their results where the checks saw them.
    loop->wake.expires_at(asio::steady_timer::time_point::max());
    co_await loop->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto cancel = co_await asio::this_coro::cancellation_state;
    // The serving task was aborted: it leaves without waiting for the connections, and the
    // destructor of `cutoff` aborts them.
    if (cancel.cancelled() != asio::cancellation_type::none) co_return;
  }

  cutoff();
  // The table stays unchanged during this walk, since an ending task only adds its id to `ended`
  // and the erasing loop is over.
  for (auto& entry : loop->connections) co_await entry.second.wait();
}

}  // namespace tessary::core
