// A small closed-loop load generator for HEAD requests, which wrk cannot make (it waits for
// the body that the content-length announces). Each connection sends one request, reads the
// response head, and sends the next; it prints the same summary line as bench/load.lua.
//
//   head_load PORT PATH CONNECTIONS THREADS SECONDS     (always to 127.0.0.1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One worker fills each Tally on its own thread, and main adds them up after the threads are
// joined. latencies_us gains one entry per counted request, so its size equals requests.
struct Tally {
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  std::uint64_t errors = 0;
  std::uint64_t status_errors = 0;
  std::vector<std::uint32_t> latencies_us;
};

// The slot outlives its socket: a reconnect puts a new descriptor in fd, while the slot's index in
// conns_ remains its epoll key.
struct Connection {
  int fd = -1;
  std::string in;
  Clock::time_point sent;
  // Decides how run() reads the next event: while true it is the outcome of connect, afterwards it
  // is response data or a close.
  bool connecting = false;
};

// A single-threaded epoll loop over a fixed set of connections. conns_ is sized in the constructor
// and never resized, so references to its slots and the indices stored in epoll stay valid
// throughout.
class Worker {
 public:
  Worker(std::uint16_t port, std::string request, int connections, Clock::time_point end)
      : request_(std::move(request)), conns_(connections), end_(end) {
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(port);
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }

  Tally run() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    for (auto& c : conns_) open(c);
    epoll_event events[64];
    while (Clock::now() < end_) {
      // The 10 ms limit makes the loop look at the deadline again even when no socket has anything
      // to report.
      const int n = epoll_wait(epoll_, events, 64, 10);
      for (int i = 0; i < n; ++i) {
        // Each slot has at most one registered descriptor, so it appears at most once in a batch,
        // and reopening it here leaves no stale event for it later in the same batch.
        auto& c = conns_[events[i].data.u32];
        if (c.connecting) {
          connected(c);
        } else {
          readable(c);
        }
      }
    }
    // Requests still unanswered at the deadline are dropped: they count neither as requests nor as
    // errors.
    for (auto& c : conns_) close_fd(c);
    ::close(epoll_);
    return std::move(tally_);
  }

 private:
  void open(Connection& c) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      ++tally_.errors;
      return;
    }
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Non-blocking, so that a server with a short accept queue stalls only this connection.
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0 &&
        errno != EINPROGRESS) {
      ++tally_.errors;
      close_fd(c);
      return;
    }
    c.connecting = true;
    epoll_event ev{};
    // Writability signals that the pending connect has finished, whether it succeeded or failed;
    // connected() finds out which.
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u32 = static_cast<std::uint32_t>(&c - conns_.data());
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
  }

  void connected(Connection& c) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ++tally_.errors;
      reopen(c);
      return;
    }
    c.connecting = false;
    epoll_event ev{};
    // EPOLLOUT has to go: an idle socket is nearly always writable, so level-triggered epoll would
    // report it without pause.
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<std::uint32_t>(&c - conns_.data());
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    send(c);
  }

  // Clears the previous response first, so that readable() cannot find an old blank line. The
  // clock is read before the write, so latency includes the write itself. A short write counts as
  // an error and costs the connection, since no offset is kept to resume from.
  void send(Connection& c) {
    c.in.clear();
    c.sent = Clock::now();
    if (::write(c.fd, request_.data(), request_.size()) != static_cast<ssize_t>(request_.size())) {
      ++tally_.errors;
      reopen(c);
    }
  }

  // Does one read per event; whatever does not fit in the buffer stays in the socket, and
  // level-triggered epoll reports it again.
  void readable(Connection& c) {
    char buf[16384];
    const ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // A server that closes after each answer (HTTP/1.0) ends here between requests.
      if (!c.in.empty() || n < 0) ++tally_.errors;
      reopen(c);
      return;
    }
    tally_.bytes += static_cast<std::uint64_t>(n);
    c.in.append(buf, static_cast<std::size_t>(n));
    // A HEAD response has no body, so the blank line ends it. The search covers all bytes gathered
    // so far because the four-byte terminator may be split between two reads.
    const auto end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.sent);
    ++tally_.requests;
    tally_.latencies_us.push_back(static_cast<std::uint32_t>(us.count()));
    const std::string_view head(c.in.data(), end);
    // In "HTTP/1.1 200" the first status digit is at index 9 and the text is 12 characters long. A
    // 404 therefore adds a status error, yet it still counts as a request with a latency.
    if (head.size() < 12 || head[9] != '2') ++tally_.status_errors;
    if (keeps_alive(head)) {
      send(c);
    } else {
      reopen(c);
    }
  }

  // An explicit close wins; otherwise HTTP/1.1 persists by default and older versions need
  // keep-alive. The leading line break in the patterns ties the match to the start of a header
  // line.
  static bool keeps_alive(std::string_view head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    if (lower.find("\r\nconnection: close") != std::string::npos) return false;
    return lower.starts_with("http/1.1") || lower.find("\r\nconnection: keep-alive") != std::string::npos;
  }

  void reopen(Connection& c) {
    close_fd(c);
    if (Clock::now() < end_) open(c);
  }

  void close_fd(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
  }

  sockaddr_in addr_{};
  std::string request_;
  std::vector<Connection> conns_;
  Clock::time_point end_;
  int epoll_ = -1;
  Tally tally_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: head_load PORT PATH CONNECTIONS THREADS SECONDS\n", stderr);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string path = argv[2];
  const int connections = std::atoi(argv[3]);
  const int threads = std::clamp(std::atoi(argv[4]), 1, connections);
  const double seconds = std::atof(argv[5]);
  const std::string request = "HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";

  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<Tally> tallies(static_cast<std::size_t>(threads));
  std::vector<std::jthread> pool;
  for (int t = 0; t < threads; ++t) {
    // The remainder goes to the first threads: 10 connections over 4 threads give 3, 3, 2 and 2.
    const int share = connections / threads + (t < connections % threads ? 1 : 0);
    // t and share are captured by value because they change or end with each loop pass. Each
    // thread writes only its own element of the presized vector, so no lock is needed.
    pool.emplace_back(
        [&, t, share] { tallies[static_cast<std::size_t>(t)] = Worker(port, request, share, end).run(); });
  }
  // Destroying the jthreads joins them, which must happen before the elapsed time is taken and the
  // tallies are read.
  pool.clear();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  Tally all;
  for (auto& t : tallies) {
    all.requests += t.requests;
    all.bytes += t.bytes;
    all.errors += t.errors;
    all.status_errors += t.status_errors;
    all.latencies_us.insert(all.latencies_us.end(), t.latencies_us.begin(), t.latencies_us.end());
  }
  std::sort(all.latencies_us.begin(), all.latencies_us.end());
  const auto pct = [&](double p) -> unsigned long {
    if (all.latencies_us.empty()) return 0;
    // Rounds the rank down in the sorted list: with 200 samples, p99 is 0.99 * 199 = 197.01, so
    // index 197.
    const auto i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(all.latencies_us.size() - 1));
    return all.latencies_us[i];
  };
  std::printf(
      "BENCH requests=%llu bytes=%llu duration_us=%lld errors=%llu status_errors=%llu timeouts=0 p50_us=%lu "
      "p99_us=%lu\n",
      static_cast<unsigned long long>(all.requests), static_cast<unsigned long long>(all.bytes),
      static_cast<long long>(elapsed.count()), static_cast<unsigned long long>(all.errors),
      static_cast<unsigned long long>(all.status_errors), pct(50), pct(99));
  return 0;
}
