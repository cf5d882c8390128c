// Hostile clients on loopback against one real preview: heads fed a byte at a time, held
// connections, floods of connections that vanish, heads past the buffer limit, pipelining,
// readers that stall mid-body. A well-behaved client must keep being answered throughout,
// or as soon as the connection limit allows. Each case is bounded by the 10-second head limit.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"
#include "registry/serve_folder.hpp"
#include "serving_fixture.hpp"
#include "site/hot_files.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/listener.hpp"

using namespace tessary::test;
using namespace std::chrono_literals;
using tessary::core::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

class HostileClients : public Serving {
 protected:
  using Serving::Serving;

  // One GET on a fresh connection, answered 200 within a second.
  bool answered_promptly() {
    auto fd = connect_loopback(port, 1s);
    if (!fd || !send_text(fd.get(), request("/a.txt", "Connection: close\r\n"))) return false;
    const auto answer = read_answer(fd.get());
    return answer && answer->status == 200 && answer->body.size() == 1000;
  }

  // Keeps asking while `busy` holds; counts the answers that did not come.
  struct Prober {
    HostileClients& self;
    std::atomic<bool> running{true};
    std::atomic<int> asked{0}, missed{0};
    std::thread thread{[this] {
      while (running) {
        ++asked;
        if (!self.answered_promptly()) ++missed;
        std::this_thread::sleep_for(100ms);
      }
    }};
    ~Prober() { finish(); }
    void finish() {
      running = false;
      if (thread.joinable()) thread.join();
    }
  };

  void big_file(const char* name, std::uintmax_t size) {
    folder.file(name, "");
    std::filesystem::resize_file(folder.path() / name, size);  // sparse: nothing on disk
  }
};

}  // namespace

TEST_F(HostileClients, DripFedAndSilentHoldersAreFreedByTheHeadLimit) {
  // 63 holders leave one slot, in which a well-behaved client is answered all along.
  std::vector<UniqueFd> silent, drip;
  for (int i = 0; i < 40; ++i) silent.push_back(connect_loopback(port, 15s));
  for (int i = 0; i < 23; ++i) drip.push_back(connect_loopback(port, 15s));
  const auto began = Clock::now();
  const std::string head = request("/", "X-Pad: " + std::string(200, 'p') + "\r\n");
  {
    Prober prober{*this};
    // A byte every 100 ms from each dripping client: never a whole head, always some traffic.
    for (std::size_t at = 0; Clock::now() - began < tessary::core::head_time_limit + 1s; ++at) {
      for (auto& fd : drip) ::send(fd.get(), head.data() + (at % (head.size() - 4)), 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
    prober.finish();
    EXPECT_GT(prober.asked.load(), 20);
    EXPECT_EQ(prober.missed.load(), 0);
  }
  for (auto* group : {&silent, &drip})
    for (auto& fd : *group) EXPECT_TRUE(closed_by_server(fd.get()));
  EXPECT_LT(Clock::now() - began, tessary::core::head_time_limit + 3s);
}

TEST_F(HostileClients, FullHouseOfSilentConnectionsGivesWayOnceTheyAreSlow) {
  const int open_before = open_descriptors();
  std::vector<UniqueFd> held;
  const auto began = Clock::now();
  for (std::size_t i = 0; i < tessary::core::max_connections; ++i) {
    held.push_back(connect_loopback(port, 15s));
    ASSERT_TRUE(held.back());
  }
  // Every one of them admitted: the server holds its own socket of each.
  ASSERT_TRUE(eventually(
      [&] { return open_descriptors() >= open_before + 2 * int(tessary::core::max_connections); }));
  EXPECT_FALSE(answered_promptly());  // the 65th is closed without an answer: none is slow yet
  while (!answered_promptly() && Clock::now() - began < tessary::core::head_time_limit)
    std::this_thread::sleep_for(100ms);
  const auto waited = Clock::now() - began;
  EXPECT_GT(waited, tessary::core::slow_head_after);
  EXPECT_LT(waited, tessary::core::slow_head_after + 1s);
}

TEST_F(HostileClients, FloodOfVanishingConnectionsLeavesNothingBehind) {
  ASSERT_TRUE(answered_promptly());
  // The files each worker thread keeps open between requests are no connection's.
  const auto connections_only = [] {
    tessary::core::HotFiles::drop_all();
    return open_descriptors();
  };
  const int baseline = connections_only();
  const std::string partial = request("/a.txt").substr(0, 20);
  for (int i = 0; i < 1500; ++i) {
    auto fd = connect_loopback(port, 1s);
    ASSERT_TRUE(fd) << i;
    if (i % 3 == 1) send_text(fd.get(), partial);
    if (i % 3 == 2) {
      send_text(fd.get(), request("/a.txt"));
      const linger abort_close{1, 0};  // reset instead of a clean close
      ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    }
  }
  // Answered again as soon as the server has noticed the vanished ones (all 64 slots may
  // still be taken at first).
  const auto began = Clock::now();
  bool answered = false;
  while (!(answered = answered_promptly()) && Clock::now() - began < 5s) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(answered);
  // The server side of every vanished connection is closed again (client and server share
  // this process, so the count covers both).
  while (connections_only() > baseline && Clock::now() - began < 5s) std::this_thread::sleep_for(50ms);
  EXPECT_LE(connections_only(), baseline);
}

TEST_F(HostileClients, HeadsPastTheBufferLimitEndOnlyTheirConnection) {
  const auto head_with = [&](std::size_t pad, std::size_t lines) {
    std::string extra;
    for (std::size_t i = 0; i < lines; ++i)
      extra += "X-Pad-" + std::to_string(i) + ": " + std::string(pad, 'p') + "\r\n";
    return request("/a.txt", extra);
  };
  struct Case {
    std::string head;
    bool served;
  };
  const std::vector<Case> cases = {
      {head_with(1000, 30), true},                      // about 30 KB: fits
      {head_with(1000, 40), false},                     // about 40 KB in many headers
      {head_with(33000, 1), false},                     // one header past the limit
      {request("/" + std::string(33000, 'a')), false},  // the request line alone
  };
  for (const auto& c : cases) {
    auto fd = connect_loopback(port, 3s);
    ASSERT_TRUE(fd);
    send_text(fd.get(), c.head);
    const auto answer = read_answer(fd.get());
    if (c.served) {
      ASSERT_TRUE(answer) << c.head.size();
      EXPECT_EQ(answer->status, 200) << c.head.size();
    } else {
      EXPECT_TRUE(!answer || answer->status >= 400) << c.head.size();
      EXPECT_TRUE(closed_by_server(fd.get())) << c.head.size();
    }
    EXPECT_TRUE(answered_promptly());
  }
}

TEST_F(HostileClients, PipelinedRequestsAreAnsweredInOrder) {
  folder.file("b.txt", "bbb");
  auto fd = connect_loopback(port, 5s);
  ASSERT_TRUE(fd);
  struct Step {
    std::string text;
    bool head;
    int status;
    std::string body;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i) {
    steps.push_back({request("/b.txt"), false, 200, "bbb"});
    steps.push_back({request("/missing"), false, 404, "Not Found"});
    steps.push_back(
        {"HEAD /a.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", true, 200, ""});
    steps.push_back({request("/a.txt", "Range: bytes=1-2\r\n"), false, 206, "aa"});
  }
  steps.push_back({request("/b.txt", "Connection: close\r\n"), false, 200, "bbb"});
  std::string all;
  for (const auto& s : steps) all += s.text;
  ASSERT_TRUE(send_text(fd.get(), all));  // one write: every head is already there
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto answer = read_answer(fd.get(), steps[i].head);
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, steps[i].status) << i;
    EXPECT_EQ(answer->body, steps[i].body) << i;
  }
  EXPECT_TRUE(closed_by_server(fd.get()));
}

TEST_F(HostileClients, StalledReadersDoNotHoldUpOthersAndStopCutsThem) {
  big_file("big.bin", 512u << 20);
  ASSERT_TRUE(answered_promptly());
  // Each worker thread's table of hot files keeps descriptors of its own for the thread's
  // life: given back before each count, so that only what the downloads held is counted.
  tessary::core::HotFiles::drop_all();
  const int before = open_descriptors();
  std::vector<UniqueFd> stalled;
  for (int i = 0; i < 8; ++i) {
    auto fd = connect_loopback(port, 5s);
    ASSERT_TRUE(send_text(fd.get(), request("/big.bin")));
    char chunk[4096];
    ASSERT_GT(::recv(fd.get(), chunk, sizeof chunk, 0), 0);  // under way, then never read again
    stalled.push_back(std::move(fd));
  }
  ASSERT_TRUE(eventually([&] { return blocked_sends_on(port) >= 8; }));  // the server's sends are blocked
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(answered_promptly()) << i;

  const auto began = Clock::now();
  ASSERT_TRUE(run_sync(rt.executor(), manager.stop(preview.id)));
  EXPECT_LT(Clock::now() - began, 1s);
  // Of everything the downloads held only our own client sockets are left: the server's
  // sockets, open files and listener are closed.
  tessary::core::HotFiles::drop_all();
  EXPECT_LE(open_descriptors(), before + static_cast<int>(stalled.size()) - 1);
  EXPECT_FALSE(listening_here(port));
}

namespace {

constexpr auto short_stall = 1s;

// The same server with a send stall limit short enough to wait out.
class StallLimited : public HostileClients {
 protected:
  StallLimited()
      : HostileClients([](tessary::core::ServeArgs args) {
          args.send_stall = short_stall;
          return tessary::core::serve(std::move(args));
        }) {}
};

}  // namespace

TEST_F(StallLimited, ReadersThatNeverReadAreCutAndSteadyOnesAreNot) {
  big_file("big.bin", 512u << 20);
  // A slow but steady reader: a little every 200 ms, far less than the server could send.
  std::atomic<bool> reading{true};
  std::atomic<std::uint64_t> steady_received{0};
  std::atomic<bool> steady_cut{false};
  auto steady = connect_loopback(port, 5s);
  ASSERT_TRUE(send_text(steady.get(), request("/big.bin")));
  std::thread reader([&] {
    std::vector<char> chunk(64 * 1024);
    while (reading) {
      const ssize_t n = ::recv(steady.get(), chunk.data(), chunk.size(), 0);
      if (n <= 0) {
        steady_cut = true;
        return;
      }
      steady_received += static_cast<std::uint64_t>(n);
      std::this_thread::sleep_for(200ms);
    }
  });

  // The other 63 slots: each asks for the file and never reads a byte.
  std::vector<UniqueFd> stalled;
  for (std::size_t i = 1; i < tessary::core::max_connections; ++i) {
    auto fd = connect_loopback(port, 5s);
    ASSERT_TRUE(send_text(fd.get(), request("/big.bin")));
    stalled.push_back(std::move(fd));
  }
  // Every slot held by a connection the server is sending to (the steady reader's too, which
  // reads far slower than it is sent to): none is still waiting for its head, which a newcomer
  // could take once it has waited a second.
  ASSERT_TRUE(
      eventually([&] { return blocked_sends_on(port) >= static_cast<int>(tessary::core::max_connections); }));
  EXPECT_FALSE(answered_promptly());

  // Once the limit has passed they are gone and a new client is served again. Wait for the
  // server to have cut all of them first: reading from one it has not cut yet is progress,
  // and it would then rightly be served to the end.
  const auto began = Clock::now();
  while (established_on(port) > 1 && Clock::now() - began < short_stall + 5s)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(established_on(port), 1);
  EXPECT_TRUE(answered_promptly());
  // What the server had sent before it gave up is still to be read, in large steps.
  const auto closed_after_backlog = [](int fd) {
    std::vector<char> sink(1 << 20);
    for (;;) {
      const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  };
  for (auto& fd : stalled) EXPECT_TRUE(closed_after_backlog(fd.get()));

  // Well past several limits, the steady reader is still being served: its connection is
  // the only one the server holds.
  std::this_thread::sleep_for(3 * short_stall);
  EXPECT_EQ(established_on(port), 1);
  reading = false;
  reader.join();
  EXPECT_FALSE(steady_cut.load());
  EXPECT_GT(steady_received.load(), 1u << 20);
}
