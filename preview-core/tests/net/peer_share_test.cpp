// The shares of peers outside loopback, on a network of the test's own: holders from one
// address keep at most half of a `lan` preview's slots, whatever they do with them, so a
// client from another address is served at once; and holders that never finish a head, from
// two addresses together, lock out neither a third address nor loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "folder_fixture.hpp"
#include "loopback_client.hpp"
#include "own_network.hpp"
#include "run_sync.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::test;
using namespace tessary::core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* server = "10.77.0.1";
constexpr const char* holder = "10.77.0.2";
constexpr const char* other = "10.77.0.3";
constexpr const char* second_holder = "10.77.0.4";

class PeerShare : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!network.ready()) GTEST_SKIP() << "this process cannot make a network namespace of its own";
    folder.file("a.txt", std::string(1000, 'a'));
    folder.file("big.bin", "");
    std::filesystem::resize_file(folder.path() / "big.bin", 512u << 20);  // sparse
  }
  void TearDown() override { run_sync(rt.executor(), manager.shutdown()); }

  std::string request(const char* method, const char* target) const {
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + server + ":" + std::to_string(port) +
           "\r\n\r\n";
  }

  // First, so that the runtime's threads start inside it.
  OwnNetwork network{{server, holder, other, second_holder}};
  Runtime rt{4, 2};
  PreviewManager manager{rt};
  TempFolder folder;
  std::uint16_t port = 0;
};

}  // namespace

TEST_F(PeerShare, HoldersFromOneAddressLeaveRoomForAnother) {
  const auto head_answered = [this](int fd) {
    return send_text(fd, request("HEAD", "/a.txt")) && read_answer(fd, true).has_value();
  };
  const auto read_2k = [](int fd) {
    char chunk[2048];
    for (std::size_t got = 0; got < sizeof chunk;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  const auto download_begun = [&](int fd) {
    return send_text(fd, request("GET", "/big.bin")) && read_2k(fd);
  };
  struct Case {
    const char* holders;
    std::function<bool(int)> take;  // brings a connection into its holding; false when refused
    std::function<bool(int)> keep;  // what each does again while the other client comes
  };
  const Case cases[] = {
      {"idle keep-alive", head_answered, [](int) { return true; }},
      {"asking again now and then", head_answered, head_answered},
      {"reading a little now and then", download_begun, read_2k},
  };
  for (const auto& c : cases) {
    const auto preview = run_sync(rt.executor(), manager.start(folder.path().string(), Scope::lan));
    ASSERT_TRUE(preview) << c.holders;
    port = preview->port;
    std::vector<UniqueFd> held;
    for (std::size_t i = 0; i < max_connections; ++i) {
      auto fd = connect_from(holder, server, port, 2s);
      ASSERT_TRUE(fd) << c.holders;
      if (c.take(fd.get())) held.push_back(std::move(fd));
    }
    EXPECT_EQ(held.size(), max_connections_per_peer) << c.holders;
    for (auto& fd : held) EXPECT_TRUE(c.keep(fd.get())) << c.holders;

    const auto began = Clock::now();
    auto fd = connect_from(other, server, port, 1s);
    ASSERT_TRUE(fd) << c.holders;
    ASSERT_TRUE(send_text(fd.get(), request("GET", "/a.txt")));
    const auto answer = read_answer(fd.get());
    ASSERT_TRUE(answer) << c.holders;
    EXPECT_EQ(answer->status, 200) << c.holders;
    EXPECT_LT(Clock::now() - began, 1s) << c.holders;
    ASSERT_TRUE(run_sync(rt.executor(), manager.stop(preview->id)));
  }
}

TEST_F(PeerShare, SilentHoldersFromTwoAddressesLockOutNeitherAThirdNorLoopback) {
  const auto preview = run_sync(rt.executor(), manager.start(folder.path().string(), Scope::lan));
  ASSERT_TRUE(preview);
  port = preview->port;
  // Each address's full share: every other connection sends nothing, the rest part of a head,
  // and each is opened again as soon as the server closes it, refused or cut.
  struct Holding {
    const char* from;
    bool partial;
    UniqueFd fd;
  };
  std::vector<Holding> holdings;
  for (const char* from : {holder, second_holder})
    for (std::size_t i = 0; i < max_connections_per_peer; ++i) holdings.push_back({from, i % 2 == 1, {}});
  const std::string partial_head = request("GET", "/a.txt").substr(0, 30);
  std::atomic<bool> attacking{true};
  std::thread attack([&] {
    std::vector<pollfd> watched(holdings.size());
    while (attacking) {
      for (std::size_t i = 0; i < holdings.size(); ++i) {
        auto& h = holdings[i];
        if (!h.fd) {
          h.fd = connect_from(h.from, server, port, 1s);
          if (h.fd && h.partial) send_text(h.fd.get(), partial_head);
        }
        watched[i] = {h.fd ? h.fd.get() : -1, POLLIN, 0};
      }
      ::poll(watched.data(), watched.size(), 20);
      for (std::size_t i = 0; i < holdings.size(); ++i)
        if (watched[i].revents != 0) holdings[i].fd.reset();  // closed by the server
    }
  });

  // The holders take all the network may hold, and keep it while they are tried against.
  std::this_thread::sleep_for(slow_head_after + 500ms);
  EXPECT_GE(established_on(port), static_cast<int>(max_network_connections));
  // From `from`, or from loopback without one.
  const auto served_in_time = [this](const char* from) {
    const auto began = Clock::now();
    auto fd = from ? connect_from(from, server, port, 2s) : connect_loopback(port, 2s);
    if (!fd || !send_text(fd.get(), request("GET", "/a.txt"))) return false;
    const auto answer = read_answer(fd.get());
    return answer && answer->status == 200 && Clock::now() - began < 2s;
  };
  int third_served = 0, loopback_served = 0;
  constexpr int tries = 10;
  // Spread past the head limit, so that they also meet the holders it cuts coming back at once.
  const auto spacing = (head_time_limit + 2s) / tries;
  for (int i = 0; i < tries; ++i) {
    third_served += served_in_time(other) ? 1 : 0;
    loopback_served += served_in_time(nullptr) ? 1 : 0;
    std::this_thread::sleep_for(spacing);
  }
  attacking = false;
  attack.join();
  EXPECT_GE(third_served, tries - 1);
  EXPECT_GE(loopback_served, tries - 1);
}
