// Test helper: a small blocking HTTP client on 127.0.0.1, with receive time limits so that
// a misbehaving server fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessary/core/unique_fd.hpp"

namespace tessary::test {

// A connected socket, or an empty one when connecting failed.
core::UniqueFd connect_loopback(std::uint16_t port,
                                std::chrono::milliseconds receive_limit = std::chrono::seconds(5));
// The same from the local address `source` to the local address `target` (dotted decimal),
// for peers that are not loopback: addresses a test has put on its own network.
core::UniqueFd connect_from(const char* source, const char* target, std::uint16_t port,
                            std::chrono::milliseconds receive_limit = std::chrono::seconds(5));
bool send_text(int fd, std::string_view text);

struct HttpAnswer {
  std::string head;  // status line and headers, without the blank line
  std::string body;
  int status = 0;
  std::optional<std::string> header(std::string_view lower_name) const;
};

// Reads one answer; its body by content-length (none for HEAD). Nothing on close or time-out.
std::optional<HttpAnswer> read_answer(int fd, bool head_request = false);
// True when the server closes the connection (end of stream or reset) within the socket's limit.
bool closed_by_server(int fd);
// A request that asks to be closed, with `extra` header lines (each ending in CRLF).
std::string request(std::string_view method, std::string_view target, std::uint16_t port,
                    std::string_view extra = "");
// `request` over a fresh connection, and its answer.
std::optional<HttpAnswer> ask(std::uint16_t port, std::string_view method, std::string_view target,
                              std::string_view extra = "");
// GET over a fresh connection that asks to be closed.
std::optional<HttpAnswer> get(std::uint16_t port, std::string_view target);

// Open descriptors of this process.
int open_descriptors();
// The server's established connections on `port` (also those not yet accepted), from the
// kernel's table: a connection the server has closed leaves that state at once, even while
// the peer still has bytes to read.
int established_on(std::uint16_t port);
// Of those, the ones whose server side holds bytes it could not send yet: the peer reads
// nothing and its window is shut.
int blocked_sends_on(std::uint16_t port);
// Whether this process holds a socket listening on `port`. Another process (a test running
// beside) may be handed the port once it is free; its listener does not count.
bool listening_here(std::uint16_t port);

}  // namespace tessary::test
