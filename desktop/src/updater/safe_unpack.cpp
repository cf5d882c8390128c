#include "safe_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessary/core/unique_fd.hpp"

namespace tessary::desktop {
namespace {

using core::UniqueFd;
using Components = std::vector<std::string>;
using Failure = std::unexpected<UnpackFailure>;

struct ReadDeleter {
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};

// The components of an archive path, or nothing when it is absolute or climbs with "..".
// Empty and "." components are dropped, except a leading "." which is the top-level one.
std::optional<Components> components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  Components out;
  bool first = true;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part == "..") return std::nullopt;
    if (part.empty() || (part == "." && !first)) continue;
    out.emplace_back(part);
    first = false;
  }
  return out;
}

// Components below the bundle: the archive's top-level directory dropped.
std::optional<Components> bundle_components(const char* path) {
  if (!path) return std::nullopt;
  auto c = components(path);
  if (!c) return std::nullopt;
  if (!c->empty()) c->erase(c->begin());
  return c;
}

std::string join(const Components& c, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += c[i];
  }
  return out;
}

// Opens the directory holding the entry's last component, walking from the root without
// following any link; missing directories are created when asked to.
std::expected<UniqueFd, UnpackFailure> open_parent(int root, const Components& c, bool create) {
  UniqueFd dir(::dup(root));
  if (!dir) return Failure(UnpackFailure::Io);
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    if (create && ::mkdirat(dir.get(), c[i].c_str(), 0755) != 0 && errno != EEXIST) {
      return Failure(UnpackFailure::Io);
    }
    UniqueFd next(::openat(dir.get(), c[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link in the way would carry the entry somewhere else.
      return Failure(errno == ELOOP || errno == ENOTDIR ? UnpackFailure::Escapes : UnpackFailure::Io);
    }
    dir = std::move(next);
  }
  return dir;
}

// A later entry of the same name replaces an earlier file or link, never a directory.
bool clear_name(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  return ::unlinkat(dir, name.c_str(), 0) == 0;
}

std::expected<void, UnpackFailure> write_file(archive* a, int dir, const std::string& name, mode_t mode) {
  if (!clear_name(dir, name)) return Failure(UnpackFailure::Io);
  UniqueFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return Failure(UnpackFailure::Io);
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0, written = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Failure(UnpackFailure::Unreadable);
    // Sparse entries come with holes between blocks.
    if (offset != written && ::lseek(out.get(), offset, SEEK_SET) < 0) return Failure(UnpackFailure::Io);
    const char* p = static_cast<const char*>(block);
    for (std::size_t left = size; left > 0;) {
      ssize_t n = ::write(out.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure(UnpackFailure::Io);
      }
      p += n;
      left -= std::size_t(n);
    }
    written = offset + la_int64_t(size);
  }
  if (::ftruncate(out.get(), written) != 0) return Failure(UnpackFailure::Io);
  // Permission bits only: no set-user-id, set-group-id or sticky bit from a download.
  if (::fchmod(out.get(), mode & 0777) != 0) return Failure(UnpackFailure::Io);
  return {};
}

// Resolves a path below the root the way the system would, following the links unpacked so
// far; false when the walk would leave the root.
bool resolves_inside(int root, std::deque<std::string> queue) {
  Components stack;
  int hops = 0;
  while (!queue.empty()) {
    std::string part = std::move(queue.front());
    queue.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(part);
    std::string here = join(stack, stack.size());
    struct stat st;
    if (::fstatat(root, here.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > 40) return false;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(root, here.c_str(), target.data(), target.size());
    if (n <= 0 || target.front() == '/') return false;
    target.resize(std::size_t(n));
    stack.pop_back();
    std::deque<std::string> expanded;
    for (std::string_view rest = target; !rest.empty();) {
      auto slash = rest.find('/');
      expanded.emplace_back(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    queue.insert(queue.begin(), expanded.begin(), expanded.end());
  }
  return true;
}

std::expected<void, UnpackFailure> unpack_entry(archive* a, archive_entry* entry, int root,
                                                std::vector<Components>& links) {
  auto path = bundle_components(archive_entry_pathname(entry));
  if (!path) return Failure(UnpackFailure::Escapes);
  if (path->empty()) return {};  // the top-level directory itself
  const char* hardlink = archive_entry_hardlink(entry);
  auto type = archive_entry_filetype(entry);
  bool wanted = hardlink || type == AE_IFDIR || type == AE_IFREG || type == AE_IFLNK;
  if (!wanted) return {};  // devices, fifos, sockets: never created

  auto parent = open_parent(root, *path, true);
  if (!parent) return Failure(parent.error());
  const std::string& name = path->back();

  if (hardlink) {
    auto target = bundle_components(hardlink);
    if (!target || target->empty()) return Failure(UnpackFailure::Escapes);
    auto target_dir = open_parent(root, *target, false);
    if (!target_dir) return Failure(target_dir.error());
    if (!clear_name(parent->get(), name) ||
        ::linkat(target_dir->get(), target->back().c_str(), parent->get(), name.c_str(), 0) != 0) {
      return Failure(UnpackFailure::Io);
    }
    return {};
  }
  switch (type) {
    case AE_IFDIR: {
      if (::mkdirat(parent->get(), name.c_str(), 0755) == 0) return {};
      struct stat st;
      if (errno == EEXIST && ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode)) {
        return {};
      }
      return Failure(UnpackFailure::Io);
    }
    case AE_IFREG:
      return write_file(a, parent->get(), name, archive_entry_perm(entry));
    default: {  // AE_IFLNK
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target || target[0] == '/') return Failure(UnpackFailure::Escapes);
      // Where it leads is checked once the whole tree exists (it may point through another link).
      if (!clear_name(parent->get(), name) || ::symlinkat(target, parent->get(), name.c_str()) != 0) {
        return Failure(UnpackFailure::Io);
      }
      links.push_back(*path);
      return {};
    }
  }
}

}  // namespace

std::expected<void, UnpackFailure> unpack_bundle(std::string_view data,
                                                 const std::filesystem::path& destination) {
  std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
  if (!a) return Failure(UnpackFailure::Io);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return Failure(UnpackFailure::Unreadable);
  }
  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return Failure(UnpackFailure::Io);

  std::vector<Components> links;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Failure(UnpackFailure::Unreadable);
    if (auto done = unpack_entry(a.get(), entry, root.get(), links); !done) return done;
  }
  // Every link must still lead somewhere inside once all of them exist: a link may point
  // through another one.
  for (const auto& link : links) {
    if (!resolves_inside(root.get(), std::deque<std::string>(link.begin(), link.end()))) {
      return Failure(UnpackFailure::Escapes);
    }
  }
  return {};
}

}  // namespace tessary::desktop
