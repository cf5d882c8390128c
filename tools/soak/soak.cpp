// Soak run of the preview core: previews of several folders are started, listed and
// stopped in a loop while loopback downloads run against them (some cut by the stop).
// After every round the process's open descriptors and resident memory are sampled;
// both must stay flat once the runtime has warmed up. Exit status 0 when they do.
//
//   tessary-soak [--seconds N]     (default 120)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_client.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

namespace core = tessary::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int folders = 4;
constexpr int clients_per_preview = 3;
// Allocator pools and the runtime's caches may still settle a little after warm-up.
constexpr long rss_slack_kib = 1024;
// A sanitizer's quarantine and shadow memory grow by design; there only descriptors count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool check_rss = false;
#else
constexpr bool check_rss = true;
#endif

std::atomic<std::uint64_t> downloaded{0};

template <typename T>
T run(core::Runtime& rt, boost::asio::awaitable<T> body) {
  auto future = boost::asio::co_spawn(rt.executor(), std::move(body), boost::asio::use_future);
  if (future.wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "soak: the registry did not answer within 30 s\n");
    std::exit(1);
  }
  return future.get();
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Asks for a file and reads until the answer ends, the stop cuts it, or `limit` bytes.
void download(std::uint16_t port, const std::string& target, std::size_t limit) {
  auto fd = tessary::test::connect_loopback(port, 2s);
  if (!fd) return;  // the preview may already be stopping
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  if (!tessary::test::send_text(fd.get(), request)) return;
  char chunk[65536];
  std::size_t received = 0;
  for (ssize_t n; received < limit && (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;)
    received += static_cast<std::size_t>(n);
  downloaded += received;
}

struct Sample {
  int descriptors;
  long rss_kib;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 120;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: tessary-soak [--seconds N]\n");
      return 2;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "tessary-soak-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path base = pattern;
  for (int f = 0; f < folders; ++f) {
    const fs::path dir = base / ("site" + std::to_string(f));
    fs::create_directories(dir / "docs");
    std::ofstream(dir / "index.html") << "<p>soak</p>";
    std::ofstream(dir / "docs" / "note.txt") << "note";
    std::ofstream(dir / "big.bin").close();
    fs::resize_file(dir / "big.bin", 64u << 20);  // sparse
  }

  std::vector<Sample> samples;
  bool flat = true;
  {
    core::Runtime rt{4, 2};
    core::PreviewManager manager{rt};
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; Clock::now() < end; ++round) {
      std::vector<core::Preview> running;
      for (int f = 0; f < folders; ++f) {
        const auto scope = (round + f) % 2 ? core::Scope::lan : core::Scope::local;
        auto started = run(rt, manager.start((base / ("site" + std::to_string(f))).string(), scope));
        if (!started) {
          std::fprintf(stderr, "soak: start failed: %s\n", core::message(started.error()).data());
          return 1;
        }
        running.push_back(*started);
      }
      std::vector<std::jthread> clients;
      for (const auto& p : running)
        for (int c = 0; c < clients_per_preview; ++c)
          clients.emplace_back([port = p.port, c] {
            download(port, "/", 1 << 20);
            download(port, "/docs/", 1 << 20);
            download(port, "/big.bin", c == 0 ? (8u << 20) : (64u << 20));  // the rest is cut by stop
          });
      std::this_thread::sleep_for(30ms);
      const auto listed = run(rt, manager.list());
      if (listed.size() != running.size()) {
        std::fprintf(stderr, "soak: %zu previews listed, %zu running\n", listed.size(), running.size());
        return 1;
      }
      for (const auto& p : running)
        if (!run(rt, manager.stop(p.id))) {
          std::fprintf(stderr, "soak: stop of %s failed\n", p.id.c_str());
          return 1;
        }
      clients.clear();  // joins: every download ended with its preview
      samples.push_back({tessary::test::open_descriptors(), resident_kib()});
    }
    run(rt, manager.shutdown());
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);

  // The first rounds warm the runtime up (reactor, timers, thread stacks, allocator pools).
  const std::size_t warm = std::min<std::size_t>(3, samples.size() / 4);
  if (samples.size() < warm + 4) {
    std::fprintf(stderr, "soak: only %zu rounds; give it more time\n", samples.size());
    return 1;
  }
  const Sample& baseline = samples[warm];
  long rss_peak_first_half = 0;
  const std::size_t half = warm + (samples.size() - warm) / 2;
  for (std::size_t i = warm; i < half; ++i)
    rss_peak_first_half = std::max(rss_peak_first_half, samples[i].rss_kib);
  for (std::size_t i = warm; i < samples.size(); ++i) {
    if (samples[i].descriptors != baseline.descriptors) {
      std::fprintf(stderr, "soak: round %zu has %d descriptors open, %d after warm-up\n", i,
                   samples[i].descriptors, baseline.descriptors);
      flat = false;
    }
    if (check_rss && i >= half &&
        samples[i].rss_kib > rss_peak_first_half + rss_slack_kib + rss_peak_first_half / 50) {
      std::fprintf(stderr, "soak: round %zu resident %ld KiB, first half peaked at %ld KiB\n", i,
                   samples[i].rss_kib, rss_peak_first_half);
      flat = false;
    }
  }
  if (downloaded == 0) {
    std::fprintf(stderr, "soak: no download received a byte\n");
    flat = false;
  }
  std::printf(
      "soak: %zu rounds, %zu previews, %llu MiB downloaded, descriptors %d -> %d, resident %ld -> %ld KiB: "
      "%s\n",
      samples.size(), samples.size() * folders, static_cast<unsigned long long>(downloaded >> 20),
      baseline.descriptors, samples.back().descriptors, baseline.rss_kib, samples.back().rss_kib,
      flat ? "flat" : "GROWING");
  return flat ? 0 : 1;
}
