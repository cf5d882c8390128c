// A connection that only waits can be closed for room at the cap, and bytes that reach it as
// the close is asked for must never be a request it took and then dropped: either the close
// finds them in the socket and leaves the connection be, or it closes a connection that has
// read nothing.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "held_executor.hpp"
#include "loopback_client.hpp"
#include "net/connection.hpp"
#include "net/idle_mark.hpp"
#include "run_sync.hpp"
#include "tessary/core/async_task.hpp"
#include "tessary/core/listener.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::test;
using namespace tessary::core;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Answers every request with a short text, counting the requests it was given.
class Counting final : public RequestHandler {
 public:
  asio::awaitable<Response> answer(boost::beast::http::verb, std::string_view,
                                   const boost::beast::http::fields&) const override {
    ++answered;
    co_return Response{.status = 200, .headers = {}, .body = std::string("ok")};
  }
  Response refusal(unsigned status) const override { return {.status = status, .headers = {}, .body = {}}; }

  mutable std::atomic<int> answered{0};
};

bool readable(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) == 1;
}

// A request that keeps its connection open.
std::string get(std::uint16_t port) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

}  // namespace

// Everything on one thread, and what waits for I/O runs only when the test lets it: the close
// is queued on the connection's strand before the bytes come, and the readiness they bring is
// queued behind it, which is the instant a newcomer's search would meet them.
TEST(WaitingConnection, BytesThatComeAsTheCloseIsAskedForKeepTheirRequest) {
  struct Case {
    const char* name;
    std::size_t sent_before;  // bytes of the second request sent before the close is asked for
    bool rest_comes;          // the rest of it arrives just after
    IdleMark::Wait waits_for;
  };
  const Case cases[] = {
      {"idle, nothing comes", 0, false, IdleMark::Wait::next_request},
      {"idle, a request comes", 0, true, IdleMark::Wait::next_request},
      {"mid-head, nothing more comes", 20, false, IdleMark::Wait::head},
      {"mid-head, the rest comes", 20, true, IdleMark::Wait::head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    HeldHandlers held(io);
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    auto client = connect_loopback(port, 2s);
    ASSERT_TRUE(client);
    tcp::socket accepted = acceptor.accept();
    const int server_fd = accepted.native_handle();
    const auto handler = std::make_shared<Counting>();
    const auto idle = std::make_shared<IdleMark>();
    auto task = Task::spawn(held.executor(), serve_connection(std::move(accepted), handler, 5s, idle));
    const auto answer = [&] {
      for (int i = 0; i < 200 && !readable(client.get(), 0ms); ++i) {
        held.settle();
        readable(client.get(), 5ms);
      }
      return read_answer(client.get());
    };

    const std::string second = get(port);
    ASSERT_TRUE(send_text(client.get(), second));
    ASSERT_TRUE(answer());
    ASSERT_TRUE(send_text(client.get(), second.substr(0, c.sent_before)));
    if (c.sent_before > 0) {
      ASSERT_TRUE(readable(server_fd, 1s));
    }
    held.settle();

    std::optional<IdleMark::Waiting> seen;
    asio::post(task.executor(), [&] { seen = idle->waiting_since(); });
    held.run_held();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->what, c.waits_for);
    bool closed = false;
    asio::post(task.executor(), [&] { closed = idle->close_if_waiting(*seen); });
    if (c.rest_comes) {
      ASSERT_TRUE(send_text(client.get(), second.substr(c.sent_before)));
      ASSERT_TRUE(readable(server_fd, 1s));
      held.poll_io();  // the readiness is queued behind the close
    }
    held.settle();

    EXPECT_EQ(closed, !c.rest_comes);
    if (c.rest_comes) {
      const auto got = answer();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->body, "ok");
      EXPECT_EQ(handler->answered.load(), 2);
    } else {
      EXPECT_TRUE(closed_by_server(client.get()));
      EXPECT_EQ(handler->answered.load(), 1);
    }
    task.abort();
    held.settle();
    EXPECT_TRUE(task.ended());
  }
}

// The race itself on real threads: 64 kept-alive connections, and each round a request on the
// one idle longest just as a newcomer connects, so that the newcomer's search for room meets
// the request on its way in. Each request the server took is answered.
TEST(WaitingConnection, RequestsMeetingNewcomersAtTheCapAreAnsweredOrNeverRead) {
  Runtime rt{4, 2};
  auto listener = bind_listener(rt.executor(), Scope::local);
  ASSERT_TRUE(listener);
  const auto port = listener->port;
  const auto handler = std::make_shared<Counting>();
  ConnectionBody serve_one = [handler](tcp::socket socket, std::shared_ptr<IdleMark> idle) {
    return serve_connection(std::move(socket), handler, 5s, std::move(idle));
  };
  Event stop;
  auto serving =
      Task::spawn(rt.executor(), accept_loop(std::move(listener->acceptor), stop, Scope::local,
                                             std::move(serve_one), [&rt] { return rt.next_executor(); }));

  const std::string one = get(port);
  int answers = 0;
  std::deque<UniqueFd> idle_first;  // the one idle longest in front
  const auto answered = [&](UniqueFd fd) {
    if (!fd || !send_text(fd.get(), one)) return false;
    const auto got = read_answer(fd.get());
    if (!got) return false;
    ++answers;
    idle_first.push_back(std::move(fd));
    return true;
  };
  for (std::size_t i = 0; i < max_connections; ++i) ASSERT_TRUE(answered(connect_loopback(port, 2s)));

  int newcomers_refused = 0, longest_idle_closed = 0;
  constexpr int rounds = 5000;
  for (int round = 0; round < rounds; ++round) {
    auto longest = std::move(idle_first.front());
    idle_first.pop_front();
    UniqueFd newcomer;
    // Both orders, so that the request and the search meet at every instant.
    if (round % 2 == 0) newcomer = connect_loopback(port, 2s);
    const bool sent = send_text(longest.get(), one);
    if (round % 2 == 1) newcomer = connect_loopback(port, 2s);
    const auto got = sent ? read_answer(longest.get()) : std::nullopt;
    if (got) {
      ++answers;
      idle_first.push_back(std::move(longest));
    } else {
      ++longest_idle_closed;
    }
    if (!answered(std::move(newcomer))) ++newcomers_refused;
  }
  stop.set();
  run_sync(rt.executor(), serving.wait());

  EXPECT_EQ(handler->answered.load(), answers);
  EXPECT_EQ(newcomers_refused, 0);
  RecordProperty("longest_idle_closed", longest_idle_closed);
}
