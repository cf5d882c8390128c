#include "site/resolve.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "site/fs_status.hpp"
#include "site/listing.hpp"
#include "site/media_types.hpp"

namespace tessary::core {
namespace {

// Never through a link; non-blocking so that a pipe swapped in cannot stall the open.
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr int file_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

std::expected<UniqueFd, unsigned> open_dir(int at, const char* name) {
  const int fd = ::openat(at, name, dir_flags);
  if (fd < 0) return std::unexpected(fs_status(errno));
  return UniqueFd(fd);
}

}  // namespace

std::expected<Resolved, unsigned> open_file(int dir, const char* name) {
  UniqueFd file(::openat(dir, name, file_flags));
  if (!file) return std::unexpected(fs_status(errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return std::unexpected(fs_status(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(404u);
  return Resolved{Resolved::File{media_type(name), static_cast<std::uint64_t>(st.st_size), std::move(file)}};
}

std::expected<Resolved, unsigned> resolve(int root, const Segments& segments, bool trailing_slash) {
  // Lookups go through root itself (they do not move its offset); every handle opened
  // below is this request's own.
  UniqueFd current;
  const auto here = [&] { return current ? current.get() : root; };

  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    auto next = open_dir(here(), segments[i].c_str());
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }

  struct stat st;
  if (!segments.empty()) {
    const std::string& last = segments.back();
    if (::fstatat(here(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::unexpected(fs_status(errno));
    if (S_ISREG(st.st_mode)) return open_file(here(), last.c_str());  // a trailing slash does not matter
    if (!S_ISDIR(st.st_mode)) return std::unexpected(404u);
    auto dir = open_dir(here(), last.c_str());
    if (!dir) return std::unexpected(dir.error());
    current = std::move(*dir);
  }

  if (!trailing_slash) return Resolved{Resolved::Redirect{}};

  constexpr const char* index = "index.html";
  if (::fstatat(here(), index, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return std::unexpected(404u);
    return open_file(here(), index);
  }
  if (errno != ENOENT) return std::unexpected(fs_status(errno));

  // Reading entries moves the offset, so the listing gets a description of its own.
  if (!current) {
    auto own = open_dir(root, ".");
    if (!own) return std::unexpected(own.error());
    current = std::move(*own);
  }
  auto page = listing(std::move(current), segments);
  if (!page) return std::unexpected(page.error());
  return Resolved{Resolved::Html{std::move(*page)}};
}

}  // namespace tessary::core
