#include <gtest/gtest.h>
#include <sys/socket.h>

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
  const std::regex imf_date(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)");
  for (const char* target : {"/", "/a.txt", "/missing"}) {
    ASSERT_TRUE(send_text(fd.get(), request(target))) << target;
    auto answer = read_answer(fd.get());
    ASSERT_TRUE(answer) << target;
    ASSERT_TRUE(answer->header("date")) << target;
    EXPECT_TRUE(std::regex_match(*answer->header("date"), imf_date)) << *answer->header("date");
    EXPECT_FALSE(answer->header("connection")) << target;
  }
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(send_text(fd.get(), request("/a.txt") + request("/")));
  auto first = read_answer(fd.get());
  auto second = read_answer(fd.get());
  ASSERT_TRUE(first && second);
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
  for (const auto& c : cases) {
    auto fd = connect_loopback(port, 2s);
    ASSERT_TRUE(send_text(fd.get(), request("/", c.extra, c.version)));
    auto answer = read_answer(fd.get());
    ASSERT_TRUE(answer) << c.version << c.extra;
    EXPECT_EQ(answer->status, 200);
    if (c.stays_open) {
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
  EXPECT_EQ(answer->header("connection"), "close");
  EXPECT_TRUE(closed_by_server(fd.get()));
}

TEST_F(Connection, UnknownBodyFramingIsRefusedAndEndsTheConnection) {
  // A body whose end is unknown must not be read as the next request.
  const std::string smuggled = request("/a.txt");
  struct Case {
    const char* coding;
    int status;
  } cases[] = {{"xchunked", 400}, {"gzip", 400}, {"chunked, gzip", 400}, {"gzip, chunked", 200}};
  for (const auto& c : cases) {
    auto fd = connect_loopback(port, 3s);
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
    send_text(fd.get(), bad);
    auto answer = read_answer(fd.get());
    EXPECT_TRUE(!answer || answer->status >= 400);
    EXPECT_TRUE(closed_by_server(fd.get()));
  }
  auto fine = get(port, "/");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);
}

TEST_F(Connection, FileThatShrinksMidAnswerEndsTheConnection) {
  folder.file("shrinking.bin", "");
  const auto path = folder.path() / "shrinking.bin";
  std::filesystem::resize_file(path, 64u << 20);
  auto fd = connect_loopback(port, 5s);
  ASSERT_TRUE(send_text(fd.get(), request("/shrinking.bin")));
  char chunk[65536];
  ASSERT_GT(::recv(fd.get(), chunk, sizeof chunk, 0), 0);
  std::filesystem::resize_file(path, 1u << 20);
  // The announced length can no longer be met: the server must close, not spin or hang.
  std::uint64_t received = 0;
  const auto began = Clock::now();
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
  std::thread other([&] { EXPECT_TRUE(closed_by_server(quiet.get())); });
  EXPECT_TRUE(closed_by_server(silent.get()));
  other.join();
  const auto took = Clock::now() - began;
  EXPECT_GE(took, tessary::core::head_time_limit - 500ms);
  EXPECT_LT(took, tessary::core::head_time_limit + 2s);
}
