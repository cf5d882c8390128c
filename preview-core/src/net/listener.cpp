#include "tessary/core/listener.hpp"

#include <algorithm>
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
#include <utility>
#include <vector>

#include "net/idle_mark.hpp"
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

using Clock = IdleMark::clock;

// One connection the loop serves.
struct Held {
  Task task;
  std::shared_ptr<IdleMark> idle;  // read and closed only on the task's strand
  asio::ip::address peer;
};

// A newcomer that found no slot for itself waits while the loop asks each connection what it
// waits for, then asks the ones it may replace, in turn, to close.
struct SlotSearch {
  SlotSearch(tcp::socket newcomer, const asio::ip::address& peer, std::uint64_t round)
      : newcomer(std::move(newcomer)), peer(peer), round(round) {}

  tcp::socket newcomer;
  asio::ip::address peer;
  std::uint64_t round;  // tells this search's answers from those of an earlier one
  std::size_t answers_due = 0;
  std::vector<std::pair<IdleMark::Waiting, std::uint64_t>> waiting;  // what, which connection
  bool closing = false;  // a close was asked for and is not answered yet
  bool closed = false;   // one was closed: its end frees the slot
};

// The accept loop's state. It lives on the serving task's strand: the loop and every
// callback below touch it only there.
struct Loop {
  Loop(asio::any_io_executor strand, tcp::acceptor acceptor, ConnectionExecutors where,
       DescriptorsShort descriptors_short)
      : strand(strand),
        wake(strand, asio::steady_timer::time_point::max()),
        retry(strand),
        listener(std::move(acceptor)),
        where(std::move(where)),
        descriptors_short(std::move(descriptors_short)) {}

  // Whatever happened, the loop looks at everything again.
  void poke() { wake.cancel(); }

  asio::any_io_executor strand;
  asio::steady_timer wake;
  asio::steady_timer retry;  // the pause after a failed accept
  AcceptBackoff backoff;
  tcp::acceptor listener;
  ConnectionExecutors where;
  DescriptorsShort descriptors_short;
  std::optional<std::tuple<error_code, tcp::socket>> accepted;
  std::map<std::uint64_t, Held> connections;
  std::vector<std::uint64_t> ended;
  std::uint64_t next_connection = 0;
  std::optional<SlotSearch> search;
  std::uint64_t searches = 0;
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
// full descriptor table or a moment without memory does not end the preview. A full table
// also gets back what the layers above hold open only for speed.
void retry_later(const std::shared_ptr<Loop>& loop, const error_code& ec) {
  if ((ec == boost::system::errc::too_many_files_open ||
       ec == boost::system::errc::too_many_files_open_in_system) &&
      loop->descriptors_short)
    loop->descriptors_short();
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
    loop->search.reset();  // a waiting newcomer is refused
    for (auto& [id, held] : loop->connections) held.task.abort();
  }
  ~Cutoff() { (*this)(); }
};

void spawn(const std::shared_ptr<Loop>& loop, tcp::socket socket, const asio::ip::address& peer,
           const ConnectionBody& serve_one) {
  const auto id = loop->next_connection++;
  auto on_end = [loop, id] {
    asio::post(loop->strand, [loop, id] {
      loop->ended.push_back(id);
      loop->poke();
    });
  };
  auto idle = std::make_shared<IdleMark>();
  auto io = socket.get_executor();
  auto task = Task::spawn(io, serve_one(std::move(socket), idle), std::move(on_end));
  loop->connections.emplace(id, Held{std::move(task), std::move(idle), peer});
}

std::size_t held_by(const Loop& loop, const asio::ip::address& peer) {
  std::size_t held = 0;
  for (const auto& entry : loop.connections) held += entry.second.peer == peer ? 1 : 0;
  return held;
}

std::size_t held_by_network(const Loop& loop) {
  std::size_t held = 0;
  for (const auto& entry : loop.connections) held += entry.second.peer.is_loopback() ? 0 : 1;
  return held;
}

bool over_share(const Loop& loop, const asio::ip::address& peer) {
  return !peer.is_loopback() && held_by(loop, peer) >= max_connections_per_peer;
}

bool slot_for(const Loop& loop, const asio::ip::address& peer) {
  return loop.connections.size() < max_connections &&
         (peer.is_loopback() || held_by_network(loop) < max_network_connections);
}

// How many slots each address and the network hold, counted once for a search's step.
struct Holdings {
  explicit Holdings(const Loop& loop) {
    for (const auto& entry : loop.connections) {
      if (entry.second.peer.is_loopback()) continue;
      ++network;
      ++by_peer[entry.second.peer];
    }
  }
  std::size_t of(const asio::ip::address& peer) const {
    const auto found = by_peer.find(peer);
    return found == by_peer.end() ? 0 : found->second;
  }
  std::size_t network = 0;
  std::map<asio::ip::address, std::size_t> by_peer;
};

// Whether the newcomer from `peer` may take the place of `held`, which waits as `seen`.
// Outside loopback it never takes a slot that would leave the network more than its share.
// A slow head gives way only to a newcomer from another address that holds fewer slots than
// the slow one's address even after the swap: otherwise holders from two addresses would
// take each other's slots as they turn slow, and none would ever stay long enough to give
// way to a third.
bool may_replace(const Holdings& holdings, const asio::ip::address& peer, const Held& held,
                 const IdleMark::Waiting& seen, Clock::time_point now) {
  if (!peer.is_loopback() && held.peer.is_loopback() && holdings.network >= max_network_connections)
    return false;
  if (seen.what == IdleMark::Wait::next_request) return true;
  if (now - seen.since < slow_head_after) return false;
  if (peer.is_loopback() || held.peer.is_loopback()) return true;
  return held.peer != peer && holdings.of(held.peer) > holdings.of(peer) + 1;
}

// Asks every connection, on its own strand, what it waits for.
void ask_who_waits(const std::shared_ptr<Loop>& loop) {
  auto& search = *loop->search;
  search.answers_due = loop->connections.size();
  for (const auto& [id, held] : loop->connections) {
    asio::post(held.task.executor(), [loop, round = search.round, id, idle = held.idle] {
      const auto seen = idle->waiting_since();
      asio::post(loop->strand, [loop, round, id, seen] {
        if (!loop->search || loop->search->round != round) return;
        if (seen) loop->search->waiting.emplace_back(*seen, id);
        --loop->search->answers_due;
        loop->poke();
      });
    });
  }
}

// The connection the newcomer should replace first: idle between requests before a slow head,
// and of each the one waiting longest. Those it may not replace are dropped from the search.
std::optional<std::pair<IdleMark::Waiting, std::uint64_t>> next_to_close(Loop& loop) {
  auto& search = *loop.search;
  const auto now = Clock::now();
  const Holdings holdings(loop);
  std::erase_if(search.waiting, [&](const auto& entry) {
    const auto held = loop.connections.find(entry.second);
    return held == loop.connections.end() ||
           !may_replace(holdings, search.peer, held->second, entry.first, now);
  });
  const auto first = std::ranges::min_element(search.waiting, {}, [](const auto& entry) {
    return std::pair(entry.first.what != IdleMark::Wait::next_request, entry.first.since);
  });
  if (first == search.waiting.end()) return std::nullopt;
  const auto chosen = *first;
  search.waiting.erase(first);
  return chosen;
}

// Asks the chosen connection to close, on its own strand: it may have become busy since it
// answered.
void ask_to_close(const std::shared_ptr<Loop>& loop,
                  const std::pair<IdleMark::Waiting, std::uint64_t>& chosen) {
  auto& search = *loop->search;
  search.closing = true;
  const auto& held = loop->connections.at(chosen.second);
  asio::post(held.task.executor(), [loop, round = search.round, idle = held.idle, seen = chosen.first] {
    const bool closed = idle->close_if_waiting(seen);
    asio::post(loop->strand, [loop, round, closed] {
      if (!loop->search || loop->search->round != round) return;
      loop->search->closing = false;
      loop->search->closed = closed;
      loop->poke();
    });
  });
}

// Takes the search a step on; true once its newcomer is served or refused.
bool search_slot(const std::shared_ptr<Loop>& loop, const ConnectionBody& serve_one) {
  auto& search = *loop->search;
  if (slot_for(*loop, search.peer)) {
    spawn(loop, std::move(search.newcomer), search.peer, serve_one);
    return true;
  }
  if (search.answers_due > 0 || search.closing || search.closed) return false;
  const auto chosen = next_to_close(*loop);
  if (!chosen) return true;  // none may give way: the newcomer is closed unanswered
  ask_to_close(loop, *chosen);
  return false;
}

// A new connection: refused (closed without an answer), served, or held for a slot search.
void take(const std::shared_ptr<Loop>& loop, tcp::socket socket, Scope scope,
          const ConnectionBody& serve_one) {
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec || !admitted(peer.address(), scope) || over_share(*loop, peer.address())) return;
  if (slot_for(*loop, peer.address())) {
    spawn(loop, std::move(socket), peer.address(), serve_one);
    return;
  }
  loop->search.emplace(std::move(socket), peer.address(), ++loop->searches);
  ask_who_waits(loop);
}

}  // namespace

asio::awaitable<void> accept_loop(tcp::acceptor listener, Event stop, Scope scope, ConnectionBody serve_one,
                                  ConnectionExecutors where, DescriptorsShort descriptors_short) {
  const auto strand = co_await asio::this_coro::executor;
  const auto io = listener.get_executor();
  auto loop =
      std::make_shared<Loop>(strand, std::move(listener), std::move(where), std::move(descriptors_short));
  Cutoff cutoff{loop};
  loop->stop_watcher = Task::spawn(io, watch(stop, loop));
  accept_next(loop);

  for (;;) {
    // Fixed order when several things are ready: the stop, then ended connections, then the
    // newcomer looking for a slot, then accepts.
    if (stop.is_set()) break;
    if (!loop->ended.empty()) {
      for (auto id : loop->ended) loop->connections.erase(id);
      loop->ended.clear();
      continue;
    }
    if (loop->search) {
      if (search_slot(loop, serve_one)) {
        loop->search.reset();
        accept_next(loop);
        continue;
      }
    } else if (loop->accepted) {
      auto [ec, socket] = std::move(*loop->accepted);
      loop->accepted.reset();
      if (ec && listener_gone(ec)) break;  // this preview stops serving for good
      if (ec) {
        retry_later(loop, ec);
        continue;
      }
      loop->backoff.reset();
      take(loop, std::move(socket), scope, serve_one);
      if (!loop->search) accept_next(loop);
      continue;
    }
    loop->wake.expires_at(asio::steady_timer::time_point::max());
    co_await loop->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto cancel = co_await asio::this_coro::cancellation_state;
    if (cancel.cancelled() != asio::cancellation_type::none) co_return;
  }

  cutoff();
  for (auto& entry : loop->connections) co_await entry.second.task.wait();
}

}  // namespace tessary::core
