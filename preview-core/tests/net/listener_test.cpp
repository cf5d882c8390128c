// The listener on real loopback sockets: binding by scope, the admission cap, stopping, descriptors.
#include "tessary/core/listener.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "loopback_client.hpp"
#include "serving_fixture.hpp"
#include "site/hot_files.hpp"

using namespace tessary::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using tessary::core::max_connections;
using tessary::core::UniqueFd;

TEST(BindListener, LoopbackForLocalAnyForLanDistinctPorts) {
  boost::asio::io_context io;
  auto a = tessary::core::bind_listener(io.get_executor(), tessary::core::Scope::local);
  auto b = tessary::core::bind_listener(io.get_executor(), tessary::core::Scope::local);
  auto c = tessary::core::bind_listener(io.get_executor(), tessary::core::Scope::lan);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a->port, b->port);
  EXPECT_EQ(a->acceptor.local_endpoint().address(), boost::asio::ip::make_address("127.0.0.1"));
  EXPECT_EQ(a->acceptor.local_endpoint().port(), a->port);
  EXPECT_EQ(c->acceptor.local_endpoint().address(), boost::asio::ip::make_address("0.0.0.0"));
}

class AcceptLoop : public Serving {
 protected:
  // A kept-alive connection that has been answered once and now waits between requests.
  UniqueFd answered_once() {
    auto fd = connect_loopback(port, 3s);
    if (!fd || !send_text(fd.get(), request("/")) || !read_answer(fd.get())) return {};
    return fd;
  }
};

TEST_F(AcceptLoop, ANewcomerAtTheCapTakesTheSlotOfTheConnectionIdleLongest) {
  std::vector<UniqueFd> held;
  for (std::size_t i = 0; i < max_connections; ++i) {
    held.push_back(answered_once());
    ASSERT_TRUE(held.back()) << i;
    // The server marks a connection idle once its own send has ended, which a loaded machine
    // may delay past the client's next connection: the gaps keep the first three in order.
    if (i < 3) std::this_thread::sleep_for(50ms);
  }
  auto newcomer = [&] {
    const auto began = Clock::now();
    auto fd = answered_once();
    EXPECT_TRUE(fd);
    EXPECT_LT(Clock::now() - began, 1s);
    return fd;
  };
  const auto first = newcomer();
  EXPECT_TRUE(closed_by_server(held[0].get()));
  // Asking again makes held[1] the one idle for the shortest time, so held[2] goes next.
  ASSERT_TRUE(send_text(held[1].get(), request("/")));
  ASSERT_TRUE(read_answer(held[1].get()));
  const auto second = newcomer();
  EXPECT_TRUE(closed_by_server(held[2].get()));
  // The cap holds: the two newcomers and the 62 others.
  EXPECT_EQ(established_on(port), static_cast<int>(max_connections));
  ASSERT_TRUE(send_text(held[1].get(), request("/")));
  EXPECT_TRUE(read_answer(held[1].get()));
}

TEST_F(AcceptLoop, BusyConnectionsAreNeverCutForANewcomer) {
  folder.file("big.bin", "");
  std::filesystem::resize_file(folder.path() / "big.bin", 512u << 20);  // sparse
  // Every slot sends an answer its peer never reads: each has its head in hand and is being
  // answered, however long it has held its slot. (A head still coming in is protected only for
  // its first second: the slow-head tests hold that.)
  std::vector<UniqueFd> downloading;
  for (std::size_t i = 0; i < max_connections; ++i) {
    downloading.push_back(connect_loopback(port, 3s));
    ASSERT_TRUE(send_text(downloading.back().get(), request("/big.bin"))) << i;
  }
  // Every download under way and blocked on its peer.
  ASSERT_TRUE(eventually([&] { return blocked_sends_on(port) >= static_cast<int>(max_connections); }));
  for (int i = 0; i < 5; ++i) {
    auto extra = connect_loopback(port, 3s);
    ASSERT_TRUE(extra);
    send_text(extra.get(), request("/"));
    const auto began = Clock::now();
    EXPECT_FALSE(read_answer(extra.get())) << i;
    EXPECT_LT(Clock::now() - began, 1s) << i;
  }
  EXPECT_EQ(established_on(port), static_cast<int>(max_connections));
  EXPECT_GE(blocked_sends_on(port), static_cast<int>(max_connections));

  // Once one of them ends, a new connection is served again.
  // Our socket and, once the server has noticed the end and reaped the task, its own.
  const int open_before = open_descriptors();
  downloading.pop_back();
  ASSERT_TRUE(eventually([&] { return open_descriptors() <= open_before - 2; }));
  auto again = connect_loopback(port, 3s);
  ASSERT_TRUE(send_text(again.get(), request("/")));
  auto answer = read_answer(again.get());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(AcceptLoop, StopCutsARunningDownloadAndRefusesNewConnections) {
  const auto big = folder.path() / "big.bin";
  folder.file("big.bin", "");
  std::filesystem::resize_file(big, 256u << 20);  // sparse: large on the wire, nothing on disk
  auto fd = connect_loopback(port, 5s);
  ASSERT_TRUE(send_text(fd.get(), request("/big.bin")));
  char chunk[65536];
  ASSERT_GT(::recv(fd.get(), chunk, sizeof chunk, 0), 0);  // the download is under way

  const auto began = Clock::now();
  ASSERT_TRUE(run_sync(rt.executor(), manager.stop(preview.id)));
  EXPECT_LT(Clock::now() - began, 1s);
  EXPECT_FALSE(listening_here(port));

  std::uint64_t received = 0;
  for (ssize_t n; (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;)
    received += static_cast<std::uint64_t>(n);
  EXPECT_LT(received, 256u << 20);
}

// The count once it stops falling, for at most a second: a runtime thread may still be
// finishing the last release when the stop has answered on a slow (instrumented) build. The
// worker threads' tables of hot files keep descriptors of their own for the threads' lives,
// no preview's: given back first.
static int settled_descriptors(int baseline) {
  const auto count = [] {
    tessary::core::HotFiles::drop_all();
    return open_descriptors();
  };
  const auto began = std::chrono::steady_clock::now();
  int n = count();
  while (n > baseline && std::chrono::steady_clock::now() - began < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = count();
  }
  return n;
}

TEST(AcceptLoopDescriptors, NothingStaysOpenAfterStopOrShutdown) {
  tessary::core::Runtime rt{4, 2};
  tessary::core::PreviewManager manager{rt};
  TempFolder folder;
  folder.file("index.html", "x");
  folder.file("big.bin", "");
  std::filesystem::resize_file(folder.path() / "big.bin", 64u << 20);
  auto exercise = [&](const tessary::core::Preview& p) {
    std::vector<tessary::core::UniqueFd> clients;
    for (int i = 0; i < 4; ++i) {
      auto fd = connect_loopback(p.port, 5s);
      send_text(fd.get(), "GET /" + std::string(i % 2 ? "big.bin" : "") +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port) + "\r\n\r\n");
      char c;
      ::recv(fd.get(), &c, 1, 0);  // answered (or streaming) before the stop
      clients.push_back(std::move(fd));
    }
    return clients;
  };
  // Warm up once: the runtime opens its own descriptors (reactor, timers) on first use.
  auto warm = run_sync(rt.executor(), manager.start(folder.path().string(), tessary::core::Scope::local));
  ASSERT_TRUE(warm);
  ASSERT_TRUE(run_sync(rt.executor(), manager.stop(warm->id)));
  const int baseline = open_descriptors();

  auto p = run_sync(rt.executor(), manager.start(folder.path().string(), tessary::core::Scope::local));
  ASSERT_TRUE(p);
  {
    auto clients = exercise(*p);
    ASSERT_TRUE(run_sync(rt.executor(), manager.stop(p->id)));
  }
  EXPECT_EQ(settled_descriptors(baseline), baseline);

  auto q = run_sync(rt.executor(), manager.start(folder.path().string(), tessary::core::Scope::lan));
  ASSERT_TRUE(q);
  {
    auto clients = exercise(*q);
    run_sync(rt.executor(), manager.shutdown());
  }
  EXPECT_EQ(settled_descriptors(baseline), baseline);
}
