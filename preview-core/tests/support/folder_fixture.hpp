// Test helpers for the folder server: a temporary folder tree made at test time, removed
// with the fixture, and its open handle as the preview's root.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tessary/core/unique_fd.hpp"

namespace tessary::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessary-content-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);  // readable by the unprivileged user of the permission tests
  }
  ~TempFolder() {
    std::error_code ignored;
    // Locked entries must be opened up again before they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(root_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }

  void file(const std::string& rel, const std::string& content = "", mode_t mode = 0644) const {
    std::ofstream(root_ / rel, std::ios::binary) << content;
    ::chmod((root_ / rel).c_str(), mode);
  }
  void dir(const std::string& rel, mode_t mode = 0755) const {
    std::filesystem::create_directories(root_ / rel);
    ::chmod((root_ / rel).c_str(), mode);
  }
  void link(const std::string& rel, const std::string& target) const {
    std::filesystem::create_symlink(target, root_ / rel);
  }
  void fifo(const std::string& rel) const { ::mkfifo((root_ / rel).c_str(), 0644); }

  core::UniqueFd open_dir(const std::string& rel = ".") const {
    return core::UniqueFd(::open((root_ / rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  core::SharedDir shared_root(const std::string& rel = ".") const {
    return std::make_shared<const core::UniqueFd>(open_dir(rel));
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tessary::test
