// A client of live previews for tests: plain requests, an event stream read event by event,
// and the inotify watches and instances the process holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hot_files_probe.hpp"
#include "loopback_client.hpp"
#include "run_sync.hpp"
#include "site/hot_files.hpp"

namespace tessary::test::live {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::UniqueFd;
using test::ask;
using test::eventually;
using test::request;

// Everything a whole answer puts on the wire after the date header's line, which alone
// differs between two answers.
inline std::string wire(std::uint16_t port, std::string_view method, std::string_view target,
                        std::string_view extra = "") {
  auto fd = tessary::test::connect_loopback(port);
  tessary::test::send_text(fd.get(), request(method, target, port, extra));
  std::string all;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;)
    all.append(chunk, static_cast<std::size_t>(n));
  const auto date = all.find("date: ");
  if (date != std::string::npos) all.erase(date, all.find("\r\n", date) + 2 - date);
  return all;
}

// One open event stream, read event by event.
class Events {
 public:
  explicit Events(std::uint16_t port) : fd_(tessary::test::connect_loopback(port, 3s)) {
    tessary::test::send_text(fd_.get(), request("GET", "/.tessary/events", port));
    while (buffer_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    const auto end = buffer_.find("\r\n\r\n");
    head = buffer_.substr(0, end == std::string::npos ? 0 : end);
    buffer_.erase(0, end == std::string::npos ? buffer_.size() : end + 4);
  }

  // The data of the next event, skipping comments and events of a named type; nothing when none
  // comes in time.
  std::optional<std::string> next() { return next_of(""); }
  // The same for the events of type `type` ("event: TYPE"), skipping every other.
  std::optional<std::string> next_of(std::string_view type) {
    const std::string start = type.empty() ? "data: " : "event: " + std::string(type) + "\ndata: ";
    for (;;) {
      const auto end = buffer_.find("\n\n");
      if (end != std::string::npos) {
        std::string block = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        if (block.starts_with(start)) return block.substr(start.size());
        continue;
      }
      if (!fill()) return std::nullopt;
    }
  }
  int fd() const { return fd_.get(); }

  std::string head;

 private:
  bool fill() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  UniqueFd fd_;
  std::string buffer_;
};

// A process's inotify instances, as their entries in its fd folder; `proc` names the process
// ("/proc/self", "/proc/PID").
// Of this process, the hot files' own instances are left out: they are no live preview's.
inline std::vector<fs::path> inotify_instances(const fs::path& proc = "/proc/self") {
  std::vector<fs::path> found;
  std::vector<std::string> hot_files;
  if (proc == "/proc/self")
    for (const int fd : tessary::core::HotFilesProbe::inotify_descriptors())
      hot_files.push_back(std::to_string(fd));
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == "anon_inode:inotify" &&
        std::ranges::find(hot_files, fd.path().filename().string()) == hot_files.end())
      found.push_back(fd.path());
  }
  return found;
}

// The lines of a process's inotify instances' fdinfo that each stand for one watch.
inline std::vector<std::string> watch_lines(const fs::path& proc = "/proc/self") {
  std::vector<std::string> lines;
  for (const auto& fd : inotify_instances(proc)) {
    std::ifstream info(proc / "fdinfo" / fd.filename());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("inotify wd:")) lines.push_back(line);
  }
  return lines;
}

inline std::size_t watches_held(const fs::path& proc = "/proc/self") { return watch_lines(proc).size(); }

// A served folder is watched just after its answer; tests wait for the watches they expect.
inline void settle(std::size_t watches) {
  EXPECT_TRUE(eventually([&] { return watches_held() == watches; })) << watches_held();
}

}  // namespace tessary::test::live
