/*
 * Talks raw HTTP over loopback sockets to check when a connection is kept, closed or refused.
 * Tests on the `Connection` alias use the fixture's running server through `port` and `folder`.
 * The last test runs `serve_connection` on its own instead, in a `SliceServer` whose handler can
 * promise more bytes than its file holds. Requests go out as text and answers are read back on the
 * same descriptor, so a stray byte after one answer spoils the next read.
 */
#include "net/connection.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <regex>
#include <thread>

#include "loopback_client.hpp"
#include "serving_fixture.hpp"
#include "tessary/core/connection_limits.hpp"

using namespace tessary::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Connection = Serving;

TEST_F(Connection, KeepsHttp11AliveAndDatesEveryAnswer) {
  auto fd = connect_loopback(port);
  ASSERT_TRUE(fd);
  // Checks the shape of the date only; a weekday that does not fit the day would still match.
  const std::regex imf_date(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");
  for (const char* target : {"/", "/a.txt", "/missing"}) {
    ASSERT_TRUE(send_text(fd.get(), request(target))) << target;
    auto answer = read_answer(fd.get());
    ASSERT_TRUE(answer) << target;
    ASSERT_TRUE(answer->header("date")) << target;
    EXPECT_TRUE(std::regex_match(*answer->header("date"), imf_date)) << *answer->header("date");
    // HTTP/1.1 connections persist by default, so no header needs to say so. All three targets
    // share one descriptor: a close after any answer, even the one for /missing, would fail the
    // next exchange.
    EXPECT_FALSE(answer->header("connection")) << target;
  }
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(send_text(fd.get(), request("/a.txt") + request("/")));
  auto first = read_answer(fd.get());
  auto second = read_answer(fd.get());
  ASSERT_TRUE(first && second);
  // The 1000 bytes belong to /a.txt, so answers in swapped order would fail both checks.
  EXPECT_EQ(first->body.size(), 1000u);
  EXPECT_EQ(second->body, "<p>hello</p>");
}

TEST_F(Connection, ClosesWhenTheClientAsksOrSpeaksHttp10) {
  struct Case {
    std::string extra;
    const char* version;
    bool stays_open;
  } cases[] = {
      {"Connection: close\r\n", "HTTP/1.1", false},
      {"", "HTTP/1.0", false},
      {"Connection: keep-alive\r\n", "HTTP/1.0", true},
  };
  // HTTP/1.1 stays open unless told to close, and 1.0 closes unless asked to stay. Only the third
  // case therefore gets a second request.
  for (const auto& c : cases) {
    auto fd = connect_loopback(port, 2s);
    ASSERT_TRUE(send_text(fd.get(), request("/", c.extra, c.version)));
    auto answer = read_answer(fd.get());
    ASSERT_TRUE(answer) << c.version << c.extra;
    EXPECT_EQ(answer->status, 200);
    if (c.stays_open) {
      // A 1.0 client may not assume that its wish was granted, so the server has to confirm it in
      // the answer.
      EXPECT_EQ(answer->header("connection"), "keep-alive");
      ASSERT_TRUE(send_text(fd.get(), request("/a.txt", c.extra, c.version)));
      EXPECT_TRUE(read_answer(fd.get())) << "second request on a kept-alive 1.0 connection";
    } else {
      EXPECT_EQ(answer->header("connection"), "close");
      EXPECT_TRUE(closed_by_server(fd.get())) << c.version << c.extra;
    }
  }
}

TEST_F(Connection, HeadAnswerHasLengthButNoBody) {
  auto fd = connect_loopback(port);
  ASSERT_TRUE(
      send_text(fd.get(), "HEAD /a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
  // The flag marks an answer to HEAD: its content-length of 1000 describes a body that is not
  // sent, so nothing may be read for it.
  auto head = read_answer(fd.get(), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), "1000");
  // The next answer starts right after the head: no stray body bytes in between.
  ASSERT_TRUE(send_text(fd.get(), request("/")));
  auto next = read_answer(fd.get());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "<p>hello</p>");
}

TEST_F(Connection, RequestWithABodyIsAnsweredThenClosed) {
  auto fd = connect_loopback(port, 3s);
  ASSERT_TRUE(send_text(fd.get(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nContent-Length: 5\r\n\r\nhello"));
  auto answer = read_answer(fd.get());
  ASSERT_TRUE(answer);
  // The request did not ask for a close, so this is the server's own choice. On a connection kept
  // open, an unread "hello" would be taken for the start of the next head.
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(closed_by_server(fd.get()));
}

TEST_F(Connection, UnknownBodyFramingIsRefusedAndEndsTheConnection) {
  // A body whose end is unknown must not be read as the next request.
  const std::string smuggled = request("/a.txt");
  struct Case {
    const char* coding;
    // The end of a request body can be found only when chunked is the last coding. "gzip, chunked"
    // is therefore answered, while "chunked, gzip" is refused although it names the same two.
    int status;
  } cases[] = {{"xchunked", 400}, {"gzip", 400}, {"chunked, gzip", 400}, {"gzip, chunked", 200}};
  for (const auto& c : cases) {
    auto fd = connect_loopback(port, 3s);
    // The accepted case carries one 5-byte chunk and the closing zero chunk before the second
    // request. In the refused cases that request follows the head directly, where a server that
    // ignored the coding would answer it.
    const std::string body = std::string(c.status == 200 ? "5\r\nhello\r\n0\r\n\r\n" : "") + smuggled;
    ASSERT_TRUE(send_text(fd.get(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\nTransfer-Encoding: " + c.coding + "\r\n\r\n" + body));
    auto answer = read_answer(fd.get());
    ASSERT_TRUE(answer) << c.coding;
    EXPECT_EQ(answer->status, c.status) << c.coding;
    EXPECT_EQ(answer->header("connection"), "close") << c.coding;
    EXPECT_TRUE(closed_by_server(fd.get())) << c.coding;
  }
}

TEST_F(Connection, OversizedOrMalformedHeadEndsOnlyThatConnection) {
  for (const std::string& bad :
       {request("/", "X-Big: " + std::string(40000, 'x') + "\r\n"), std::string("NOT HTTP AT ALL\r\n\r\n"),
        std::string("GET / HTTP/1.1\r\nHost: x\r\nBroken header\r\n\r\n")}) {
    auto fd = connect_loopback(port, 3s);
    // The result is ignored because the server may close before it has taken in the whole
    // 40,000-byte header.
    send_text(fd.get(), bad);
    auto answer = read_answer(fd.get());
    EXPECT_TRUE(!answer || answer->status >= 400);
    EXPECT_TRUE(closed_by_server(fd.get()));
  }
  // A fresh connection shows that the server itself outlived the three bad heads.
  auto fine = get(port, "/");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST_F(Connection, FileThatShrinksMidAnswerEndsTheConnection) {
  folder.file("shrinking.bin", "");
  const auto path = folder.path() / "shrinking.bin";
  // Growing the file to 64 MiB makes the answer too long to be finished by the time the first
  // chunk has been read.
  std::filesystem::resize_file(path, 64u << 20);
  auto fd = connect_loopback(port, 5s);
  ASSERT_TRUE(send_text(fd.get(), request("/shrinking.bin")));
  char chunk[65536];
  // Once bytes have arrived the length is already announced, so the cut to 1 MiB below falls in
  // the middle of the answer.
  ASSERT_GT(::recv(fd.get(), chunk, sizeof chunk, 0), 0);
  std::filesystem::resize_file(path, 1u << 20);
  // The announced length can no longer be met: the server must close, not spin or hang.
  std::uint64_t received = 0;
  const auto began = Clock::now();
  // The loop ends on a close and on an error alike, so the time bound after it is what tells a
  // prompt end from a long wait.
  for (ssize_t n; (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;)
    received += static_cast<std::uint64_t>(n);
  EXPECT_LT(Clock::now() - began, 4s);
  EXPECT_LT(received, 64u << 20);
}

TEST_F(Connection, SilentClientsAreCutAfterTheHeadLimit) {
  // One connection that never speaks, one that goes quiet after a first request.
  auto silent = connect_loopback(port, 15s);
  auto quiet = connect_loopback(port, 15s);
  ASSERT_TRUE(silent && quiet);
  ASSERT_TRUE(send_text(quiet.get(), request("/")));
  ASSERT_TRUE(read_answer(quiet.get()));
  const auto began = Clock::now();
  // Both closes are awaited at once, and the time is taken after the join, so `took` covers the
  // later of the two.
  std::thread other([&] { EXPECT_TRUE(closed_by_server(quiet.get())); });
  EXPECT_TRUE(closed_by_server(silent.get()));
  other.join();
  const auto took = Clock::now() - began;
  // Both connections were up before `began`, so their limit may run out slightly less than
  // `head_time_limit` after it.
  EXPECT_GE(took, tessary::core::head_time_limit - 500ms);
  EXPECT_LT(took, tessary::core::head_time_limit + 2s);
}

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers every request with the same slice of one file, whatever the file still holds.
class SliceHandler final : public tessary::core::RequestHandler {
 public:
  SliceHandler(std::filesystem::path file, std::uint64_t offset, std::uint64_t count)
      : file_(std::move(file)), offset_(offset), count_(count) {}

  asio::awaitable<tessary::core::Response> answer(boost::beast::http::verb, std::string_view,
                                                  const boost::beast::http::fields&) const override {
    // Opens the file anew for each request and shares ownership of the descriptor with the
    // response body. Offset and count are not compared with the file's size, which lets a test
    // announce bytes that do not exist.
    tessary::core::Response response;
    response.body = tessary::core::FileSlice{
        std::make_shared<const tessary::core::UniqueFd>(::open(file_.c_str(), O_RDONLY | O_CLOEXEC)), offset_,
        count_};
    co_return response;
  }
  tessary::core::Response refusal(unsigned status) const override {
    return {.status = status, .headers = {}, .body = {}};
  }

 private:
  std::filesystem::path file_;
  std::uint64_t offset_, count_;
};

// Runs until the first accept error. The acceptor is held by reference and must outlive this
// coroutine, while the handler is taken by value and shared with each connection.
asio::awaitable<void> accept_all(tcp::acceptor& acceptor,
                                 std::shared_ptr<const tessary::core::RequestHandler> handler) {
  for (;;) {
    // `as_tuple` delivers a failure as `ec` instead of throwing it, so a closed acceptor ends the
    // loop quietly.
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(),
                   tessary::core::serve_connection(std::move(socket), handler, std::chrono::seconds(5),
                                                   std::make_shared<tessary::core::IdleMark>()),
                   asio::detached);
  }
}

// The connection code alone on loopback, on one thread, behind `handler`.
class SliceServer {
 public:
  // Port 0 lets the system pick a free port, which can be read only after the bind. The accept
  // loop is spawned before the thread starts, because `run()` returns at once when it finds no
  // work.
  explicit SliceServer(std::shared_ptr<const tessary::core::RequestHandler> handler) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_all(acceptor_, std::move(handler)), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The thread must be joined before the members go: it runs on `io_`, and destroying a joinable
  // `std::thread` terminates the program.
  ~SliceServer() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port = 0;

 private:
  // Declared first so that it is destroyed last, after the acceptor that depends on it.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

}  // namespace

// Small slices go out behind their head, larger ones by sendfile: either way the bytes are
// the file's, and a file that holds less than the slice ends the connection after them.
TEST(ConnectionFileBody, SlicesAreTheFilesBytesOnEitherRoad) {
  TempFolder folder;
  std::string content(20000, '\0');
  // The pattern repeats every 23 bytes, so data sent from a wrong block boundary shows: byte 4096
  // is 'c' (4096 % 23 = 2), not the 'a' of byte 0.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  folder.file("data.bin", content);
  struct Case {
    std::uint64_t offset, count;
    bool whole;  // the file holds the whole slice
  } cases[] = {{0, 1, true},       {3, 1000, true},    {0, 4096, true},   {10, 4097, true},
               {100, 19900, true}, {19990, 50, false}, {5, 30000, false}, {20000, 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", count " << c.count);
    // Each case needs its own server, since a handler's slice is fixed when it is made.
    SliceServer server(std::make_shared<SliceHandler>(folder.path() / "data.bin", c.offset, c.count));
    auto fd = connect_loopback(server.port, 3s);
    ASSERT_TRUE(fd);
    const std::string request_text = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(send_text(fd.get(), request_text));
    // `substr` stops at the end of the content, as the file does: offset 19990 with count 50
    // leaves 10 bytes, offset 5 with count 30000 leaves 19,995, and offset 20000 leaves none.
    const std::string expected =
        c.offset < content.size() ? content.substr(c.offset, c.count) : std::string();
    if (c.whole) {
      auto answer = read_answer(fd.get());
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->header("content-length"), std::to_string(c.count));
      EXPECT_TRUE(answer->body == expected);
      // Kept alive, and nothing stray before the next answer.
      ASSERT_TRUE(send_text(fd.get(), request_text));
      auto next = read_answer(fd.get());
      ASSERT_TRUE(next);
      EXPECT_TRUE(next->body == expected);
      continue;
    }
    // A short slice never reaches its announced length, so the raw stream is collected up to the
    // close and taken apart by hand.
    std::string received;
    char chunk[65536];
    ssize_t n;
    while ((n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0)
      received.append(chunk, static_cast<std::size_t>(n));
    // `recv` gives 0 for an orderly close and -1 for an error, so a reset fails here too.
    EXPECT_EQ(n, 0) << "the server must close, not wait";
    const auto end_of_head = received.find("\r\n\r\n");
    ASSERT_NE(end_of_head, std::string::npos);
    // The head still announces the full count, for example 30000 when only 19,995 bytes follow;
    // the early close is what tells the client that the body is incomplete.
    EXPECT_NE(received.find("content-length: " + std::to_string(c.count) + "\r\n"), std::string::npos);
    EXPECT_TRUE(received.substr(end_of_head + 4) == expected) << received.size() - end_of_head - 4;
  }
}
