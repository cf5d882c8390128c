/*
 * Installs and removes the application-menu files. Installation first reads every source into
 * memory and rewrites the desktop entry for the executable, and only then replaces the targets one
 * by one. The code takes index 0 of menu_files for the desktop entry, so that element must stay
 * first. A failed write ends the run and leaves the files already replaced in place.
 */
#include "menu_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop_entry.hpp"

namespace tessary::desktop {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool make_folders(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The root is its own parent, which ends the recursion. For /a/b/c with only /a present, /a/b is
  // made before /a/b/c.
  if (folder == folder.parent_path() || !make_folders(folder.parent_path())) return false;
  // EEXIST means that another process made the folder after the stat above.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes, so the view moves on by n and the loop repeats.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool replace_file(const fs::path& target, std::string_view bytes) {
  if (!make_folders(target.parent_path())) return false;
  // A hidden name without the entry's suffix: menus never pick up a file being written.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + "-XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file with mode 0600; the wider mode has to be set before the rename makes
  // it visible.
  bool written = write_all(fd, bytes) && ::fchmod(fd, 0644) == 0;
  // close stands first so that the descriptor is released even after a failed write.
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

}  // namespace

std::optional<fs::path> user_data_home(const char* xdg_data_home, const char* home) {
  // The base-directory rules: a relative value is to be ignored.
  if (xdg_data_home != nullptr && fs::path(xdg_data_home).is_absolute()) return fs::path(xdg_data_home);
  if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".local/share";
  return std::nullopt;
}

std::expected<void, MenuFailure> install_menu_files(const fs::path& resources, const fs::path& executable,
                                                    const fs::path& data_home) {
  std::array<std::string, menu_files.size()> contents;
  for (std::size_t i = 0; i < menu_files.size(); ++i) {
    auto bytes = read_file(resources / menu_files[i].source);
    if (!bytes) return std::unexpected(MenuFailure::MissingResources);
    contents[i] = std::move(*bytes);
  }
  // Checked separately to tell the causes apart: once this passes, entry_for can only fail because
  // the entry has no Exec line in its main group.
  if (!exec_value(executable)) return std::unexpected(MenuFailure::UnsupportedPath);
  auto entry = entry_for(contents[0], executable);
  if (!entry) return std::unexpected(MenuFailure::MissingResources);
  contents[0] = std::move(*entry);

  // The test compares before it decrements, so the body sees 6 down to 0 and the unsigned index is
  // never used after wrapping.
  for (std::size_t i = menu_files.size(); i-- > 0;) {
    if (!replace_file(data_home / menu_files[i].target, contents[i])) {
      return std::unexpected(MenuFailure::WriteFailed);
    }
  }
  return {};
}

std::expected<void, MenuFailure> remove_menu_files(const fs::path& data_home) {
  bool removed = true;
  for (const auto& file : menu_files) {
    const fs::path target = data_home / file.target;
    // A failure is remembered but the loop goes on, so the remaining files are still removed.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) removed = false;
  }
  if (!removed) return std::unexpected(MenuFailure::RemoveFailed);
  return {};
}

}  // namespace tessary::desktop
