#include "net/connection_deadline.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <optional>

namespace tessary::core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected loopback pair; the server side's read is what the deadline ends.
struct Pair {
  asio::io_context io;
  asio::any_io_executor strand = asio::make_strand(io);
  tcp::acceptor acceptor{io, {asio::ip::address_v4::loopback(), 0}};
  tcp::socket client{io};
  tcp::socket server{strand};
  std::array<char, 16> sink{};
  std::optional<Clock::duration> read_ended;  // when the server's read failed, from `began`
  Clock::time_point began = Clock::now();

  Pair() {
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  void read() {
    server.async_read_some(asio::buffer(sink), [this](boost::system::error_code ec, std::size_t) {
      if (ec) read_ended = Clock::now() - began;
    });
  }
  void run_for(Clock::duration d) { io.run_for(d); }
  // Runs fn on the strand at `at` after `began`, as the connection's own code would.
  template <typename Fn>
  void at(Clock::duration when, Fn fn, asio::steady_timer& timer) {
    timer.expires_at(began + when);
    timer.async_wait([fn](boost::system::error_code ec) {
      if (!ec) fn();
    });
  }
};

TEST(ConnectionDeadline, ClosesTheSocketOnceTheDeadlinePassesAndNotBefore) {
  Pair p;
  ConnectionDeadline deadline(p.server, p.strand, 10s, 30s);
  deadline.expire_at(p.began + 300ms);  // nearer than the timer's first wake
  p.read();
  p.run_for(1500ms);
  ASSERT_TRUE(p.read_ended);
  EXPECT_GE(*p.read_ended, 300ms);
  EXPECT_LT(*p.read_ended, 1200ms);
  EXPECT_FALSE(p.server.is_open());
}

TEST(ConnectionDeadline, AMovedDeadlineIsKeptAndAClearedOneNeverFires) {
  Pair p;
  ConnectionDeadline deadline(p.server, p.strand, 400ms, 30s);
  // The timer first wakes at 400 ms; by then the deadline has moved to 700 ms.
  deadline.expire_at(p.began + 400ms);
  asio::steady_timer move(p.strand);
  p.at(
      200ms, [&] { deadline.expire_at(p.began + 700ms); }, move);
  p.read();
  p.run_for(1500ms);
  ASSERT_TRUE(p.read_ended);
  EXPECT_GE(*p.read_ended, 700ms);
  EXPECT_LT(*p.read_ended, 1300ms);

  Pair q;
  ConnectionDeadline cleared(q.server, q.strand, 200ms, 30s);
  cleared.expire_at(q.began + 200ms);
  cleared.clear();
  q.read();
  q.run_for(800ms);  // several wakes of its timer
  EXPECT_FALSE(q.read_ended);
  EXPECT_TRUE(q.server.is_open());
}

}  // namespace
}  // namespace tessary::core
