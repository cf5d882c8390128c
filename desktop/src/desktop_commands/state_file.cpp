/*
 * Finds, reads and updates the JSON state file. Reading yields an empty object for whatever it
 * cannot use, and writing builds on that: it reads the object, sets one key and replaces the file
 * by a rename.
 */
#include "state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace tessary::desktop {
namespace fs = std::filesystem;

namespace {

// Far above anything the program writes; a larger file is not ours.
constexpr std::uintmax_t largest_state_file = 256 * 1024;

// write may take only part of the text, so the loop continues from `done`; an interrupted call is
// retried, and any other error or a zero count fails.
bool write_whole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<fs::path> state_file_path(const char* xdg_state_home, const char* home) {
  // A relative path counts as unset and falls through to HOME.
  if (xdg_state_home != nullptr && fs::path(xdg_state_home).is_absolute())
    return fs::path(xdg_state_home) / "tessary" / "state.json";
  if (home != nullptr && fs::path(home).is_absolute())
    return fs::path(home) / ".local/state/tessary/state.json";
  return std::nullopt;
}

boost::json::object read_state_file(const fs::path& file) {
  std::error_code error;
  // The size is checked before reading so that an oversized file is never loaded. The error_code
  // overloads keep a missing file from throwing.
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > largest_state_file || error)
    return {};
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  boost::system::error_code parse_error;
  boost::json::value value = boost::json::parse(text, parse_error);
  if (parse_error || !value.is_object()) return {};
  return std::move(value.as_object());
}

bool write_state_key(const fs::path& file, std::string_view key, boost::json::value value) {
  boost::json::object state = read_state_file(file);
  state[key] = std::move(value);
  const fs::path folder = file.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  ::chmod(folder.c_str(), 0700);
  const fs::path temporary = folder / (file.filename().string() + ".new");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // fsync must succeed before the rename, or a crash could leave the new name on contents that
  // never reached the disk.
  const bool written = write_whole(fd, boost::json::serialize(state) + "\n") && ::fsync(fd) == 0;
  ::close(fd);
  // The temporary file sits in the same folder, so the rename stays on one filesystem and replaces
  // the old file in one step. On failure it is removed and the old file stays.
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace tessary::desktop
