// An owned file descriptor, closed when the owner goes; and a shared one.
#pragma once

#include <unistd.h>

#include <memory>
#include <utility>

namespace tessary::core {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A descriptor several owners hold (a folder, or a file that answers and a table of hot files
// share); it closes with the last reference.
using SharedFd = std::shared_ptr<const UniqueFd>;
// The preview's folder, opened once.
using SharedDir = SharedFd;

}  // namespace tessary::core
