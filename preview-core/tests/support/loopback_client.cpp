/*
 * Blocking HTTP/1.1 over IPv4 sockets for tests, together with readings of socket state from
 * /proc. A request travels from connecting through sending to reading, and each step reports
 * failure by an empty result or false rather than by retrying. Bytes read past the end of one
 * answer are kept per thread, so successive answers on one socket must be read from the same
 * thread. The counting functions parse the kernel's TCP table afresh on each call and match rows
 * by local port, connection state and, for listeners, socket inode.
 */
#include "loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tessary::test {

namespace {

// A null `source` leaves the local address to the kernel. Failure at the socket, bind or connect
// step gives an empty descriptor, so callers have one thing to test.
core::UniqueFd connect_to(const sockaddr_in& target, const sockaddr_in* source,
                          std::chrono::milliseconds receive_limit) {
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  timeval tv{};
  // Splits milliseconds into the two fields: 1500 becomes 1 second and 500000 microseconds. A
  // limit of zero would mean waiting without end, as SO_RCVTIMEO defines it.
  tv.tv_sec = static_cast<long>(receive_limit.count() / 1000);
  tv.tv_usec = static_cast<long>((receive_limit.count() % 1000) * 1000);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The local address has to be bound before connecting, since connect would otherwise choose one
  // itself.
  if (source && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(source), sizeof *source) != 0) fd.reset();
  if (fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) fd.reset();
  return fd;
}

sockaddr_in address_of(const char* dotted, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, dotted, &addr.sin_addr);
  return addr;
}

}  // namespace

core::UniqueFd connect_loopback(std::uint16_t port, std::chrono::milliseconds receive_limit) {
  return connect_to(address_of("127.0.0.1", port), nullptr, receive_limit);
}

core::UniqueFd connect_from(const char* source, const char* target, std::uint16_t port,
                            std::chrono::milliseconds receive_limit) {
  // Port 0 lets the kernel pick a free local port, so only the address is fixed.
  const auto from = address_of(source, 0);
  return connect_to(address_of(target, port), &from, receive_limit);
}

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. One send may take only part of the text, hence the loop.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> HttpAnswer::header(std::string_view lower_name) const {
  // Starting at the first CRLF skips the status line. When a name occurs twice, the first one
  // wins.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    // The last header has no CRLF after it, because the head was cut before the blank line, so it
    // runs to the end of the head.
    const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == lower_name) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    pos = end;
  }
  return std::nullopt;
}

namespace {

// Bytes that arrived after one answer stay here for the next read on the same socket.
thread_local std::string leftover;
// No open descriptor is -1, so this value marks that nothing is kept.
thread_local int leftover_fd = -1;

// End of stream, an error and a receive time-out all give false alike.
bool fill(int fd, std::string& buffer) {
  char chunk[65536];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::optional<HttpAnswer> read_answer(int fd, bool head_request) {
  std::string buffer;
  if (leftover_fd == fd) buffer.swap(leftover);
  // Cleared until an answer is complete, so a read that fails halfway leaves nothing to be picked
  // up by the next call.
  leftover_fd = -1;
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
    if (!fill(fd, buffer)) return std::nullopt;
  HttpAnswer answer;
  answer.head = buffer.substr(0, end);
  // In "HTTP/1.1 200 OK" the digits begin at index 9, and atoi stops at the space after them.
  answer.status = std::atoi(answer.head.c_str() + 9);
  buffer.erase(0, end + 4);
  const auto length = answer.header("content-length");
  // A HEAD answer may state the length of a body that is not sent; waiting for it would stall
  // until the time limit. Without a content-length the body is empty and whatever followed the
  // head goes to the leftover.
  const std::size_t want = head_request || !length ? 0 : std::stoull(*length);
  while (buffer.size() < want)
    if (!fill(fd, buffer)) return std::nullopt;
  answer.body = buffer.substr(0, want);
  leftover = buffer.substr(want);
  leftover_fd = fd;
  return answer;
}

bool closed_by_server(int fd) {
  char c;
  for (;;) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n == 0) return true;
    // A time-out also returns a negative count but with another errno, so a connection still open
    // gives false.
    if (n < 0) return errno == ECONNRESET;
  }
}

std::string request(std::string_view method, std::string_view target, std::uint16_t port,
                    std::string_view extra) {
  std::string text(method);
  text += ' ';
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  text += extra;
  text += "Connection: close\r\n\r\n";
  return text;
}

std::optional<HttpAnswer> ask(std::uint16_t port, std::string_view method, std::string_view target,
                              std::string_view extra) {
  auto fd = connect_loopback(port);
  if (!fd || !send_text(fd.get(), request(method, target, port, extra))) return std::nullopt;
  return read_answer(fd.get(), method == "HEAD");
}

std::optional<HttpAnswer> get(std::uint16_t port, std::string_view target) {
  return ask(port, "GET", target);
}

// The count includes the descriptor that the directory walk itself holds open, so compare two
// counts rather than reading one as exact.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

namespace {

// One row of the kernel's table of TCP sockets.
struct TcpRow {
  std::string local, remote, state;
  unsigned long send_queue = 0, receive_queue = 0;
  std::string inode;
};

std::vector<TcpRow> tcp_rows() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::vector<TcpRow> rows;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    TcpRow row;
    std::string slot, queues, timer, retransmits, uid, timeout;
    // Columns are read by position, so the unused ones must still be extracted to reach the inode.
    fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >> uid >>
        timeout >> row.inode;
    const auto colon = queues.find(':');
    if (colon == std::string::npos) continue;
    // Both queue sizes share one hexadecimal column, sending first: "0000001A:00000000" gives 26
    // and 0.
    row.send_queue = std::stoul(queues.substr(0, colon), nullptr, 16);
    row.receive_queue = std::stoul(queues.substr(colon + 1), nullptr, 16);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The table prints ports as four upper-case hex digits: 8080 becomes ":1F90" and 80 becomes
// ":0050". The colon keeps the match from beginning inside the address.
std::string port_suffix(std::uint16_t port) {
  char local[8];
  std::snprintf(local, sizeof local, ":%04X", port);
  return local;
}

constexpr const char* established = "01";
constexpr const char* listening = "0A";

// The peers of the server's established connections on `port`, as one read of the table
// shows; with `blocked`, only those with bytes waiting to be sent.
std::set<std::string> established_peers(std::uint16_t port, bool blocked = false) {
  const auto local = port_suffix(port);
  std::set<std::string> peers;
  // Only the local end is compared: on loopback the client's own row has this port as its remote
  // end and is not counted.
  for (const auto& row : tcp_rows())
    if (row.local.ends_with(local) && row.state == established && (!blocked || row.send_queue > 0))
      peers.insert(row.remote);
  return peers;
}

// The same count each time, read until two reads agree (see established_on).
int settled_count(const std::function<std::set<std::string>()>& read) {
  auto peers = read();
  // At most 21 reads in all; if no two in a row agree, the last one is counted.
  for (int tries = 0; tries < 20; ++tries) {
    auto again = read();
    if (again == peers) break;
    peers = std::move(again);
  }
  return static_cast<int>(peers.size());
}

}  // namespace

int established_on(std::uint16_t port) {
  // The kernel hands the table out in pieces while other sockets come and go, so one read may
  // list a connection twice or miss one: each peer counts once, and reads repeat until two agree.
  return settled_count([port] { return established_peers(port); });
}

int blocked_sends_on(std::uint16_t port) {
  return settled_count([port] { return established_peers(port, true); });
}

bool listening_here(std::uint16_t port) {
  const auto local = port_suffix(port);
  std::set<std::string> ours;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    // Drops the 8 characters before the inode and the closing bracket: "socket:[12345]" has 14, so
    // 5 are kept, "12345".
    if (target.starts_with("socket:[")) ours.insert(target.substr(8, target.size() - 9));
  }
  for (const auto& row : tcp_rows())
    if (row.local.ends_with(local) && row.state == listening && ours.contains(row.inode)) return true;
  return false;
}

}  // namespace tessary::test
