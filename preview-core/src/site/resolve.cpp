#include "site/resolve.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "site/file_systems.hpp"
#include "site/fs_status.hpp"
#include "site/known_files.hpp"
#include "site/listing.hpp"
#include "site/media_types.hpp"

namespace tessary::core {
namespace {

// Never through a link; non-blocking so that a pipe swapped in cannot stall the open.
constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr int file_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

struct Status {
  mode_t mode = 0;
  std::uint64_t size = 0;
  dev_t device = 0;  // the plain calls' only
};

// The plain calls, which may wait for the disk, and may cross into another mount.
struct BlockingLookups {
  static constexpr bool defers = false;
  dev_t root_device;

  static int open(int at, const char* name, int flags) { return ::openat(at, name, flags); }
  static bool status_at(int at, const char* name, Status& out) {
    struct stat st;
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    out = {st.st_mode, static_cast<std::uint64_t>(st.st_size), st.st_dev};
    return true;
  }
  static bool status(int fd, Status& out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    out = {st.st_mode, static_cast<std::uint64_t>(st.st_size), st.st_dev};
    return true;
  }
  // What lies across a mount on one of the kernel's interfaces (/proc beneath a preview of `/`)
  // lists sizes that are not its content, so it would be answered empty or cut short: as with
  // such a folder at the start, it is not served. Only a crossing pays the look.
  bool servable(int fd, const Status& st) const {
    struct statfs fs;
    return st.device == root_device ||
           (::fstatfs(fd, &fs) == 0 &&
            file_system_use(static_cast<std::int64_t>(fs.f_type)) != FileSystemUse::not_files);
  }
};

int open_resolving(int at, const char* name, int flags, std::uint64_t resolve) {
  ::open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, at, name, &how, sizeof how));
}

// Lookups the kernel answers from its caches or refuses with EAGAIN; the status of an open
// handle is the one the kernel holds (AT_STATX_DONT_SYNC: no round trip, not even to a
// network file system's server). A name that crosses into another mount (one inside the
// folder, perhaps a network share) is refused with EXDEV and left to the pool: the road was
// chosen for the folder's own file system. Links and escapes are refused by the kernel too,
// beside O_NOFOLLOW and the single names the gate lets through.
struct CachedLookups {
  static constexpr bool defers = true;
  static int open(int at, const char* name, int flags) {
    return open_resolving(at, name, flags,
                          RESOLVE_CACHED | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_XDEV);
  }
  static bool status(int fd, Status& out) {
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE, &st) != 0) return false;
    out = {st.stx_mode, st.stx_size};
    return true;
  }
  // A handle on the entry itself (a link stays a link) opens nothing behind it.
  static bool status_at(int at, const char* name, Status& out) {
    const UniqueFd entry(open(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return entry && status(entry.get(), out);
  }
  static constexpr bool servable(int, const Status&) { return true; }  // never leaves the mount
};

// The cached lookups, each name watched before it is looked up: a change to what the walk
// found, from that moment on, is reported by the watcher.
struct WatchedLookups {
  static constexpr bool defers = true;
  NameWatch& watch;

  int open(int at, const char* name, int flags) const {
    if (!watch.before_lookup(at, name)) {
      errno = EAGAIN;  // unwatched: as if the caches had missed
      return -1;
    }
    return CachedLookups::open(at, name, flags);
  }
  static bool status(int fd, Status& out) { return CachedLookups::status(fd, out); }
  bool status_at(int at, const char* name, Status& out) const {
    const UniqueFd entry(open(at, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return entry && status(entry.get(), out);
  }
  static constexpr bool servable(int, const Status&) { return true; }
};

// Not an answer: the request needs the disk, so the blocking pool resolves it again.
constexpr unsigned needs_disk = 0;

// A failed call's answer; with cached lookups, a lookup that needs the disk or another
// file system defers.
template <typename Lookups>
unsigned failure(int error) {
  return Lookups::defers && (error == EAGAIN || error == EXDEV) ? needs_disk : fs_status(error);
}

// Opens the entry name of dir, which a status without following links has just shown to be
// a regular file, and checks the opened file again (the entry may have changed since).
template <typename Lookups>
Resolution open_file(const Lookups& lookups, int dir, const char* name) {
  UniqueFd file(lookups.open(dir, name, file_flags));
  if (!file) return std::unexpected(failure<Lookups>(errno));
  Status st;
  if (!lookups.status(file.get(), st)) return std::unexpected(failure<Lookups>(errno));
  if (!S_ISREG(st.mode) || !lookups.servable(file.get(), st)) return std::unexpected(404u);
  return Resolved{
      Resolved::File{media_type(name), st.size, std::make_shared<const UniqueFd>(std::move(file))}};
}

// The regular file name of dir, opened at once when this thread knows it as one and dir is
// unchanged since (the road of cached lookups only). A changed directory leaves the entry to
// be looked at again; a failed open forgets it and leaves the answer to the pool, which
// decides as if it had never been known.
template <typename Lookups>
std::optional<Resolution> open_known(const Lookups& lookups, std::uint64_t folder, const std::string& path,
                                     int dir, const char* name) {
  if constexpr (Lookups::defers) {
    const auto seen = KnownFiles::find(folder, path);
    if (!seen) return std::nullopt;
    if (dir_stamp(dir) != seen) {
      KnownFiles::forget(folder, path);
      return std::nullopt;
    }
    auto file = open_file(lookups, dir, name);
    if (file) return file;
    KnownFiles::forget(folder, path);
    return std::unexpected(needs_disk);
  }
  return std::nullopt;
}

// Dir's stamp, taken before its entry is looked at: a change after the look moves it.
template <typename Lookups>
std::optional<DirStamp> stamp_before_look(int dir) {
  if constexpr (Lookups::defers) return dir_stamp(dir);
  return std::nullopt;
}

// The regular file name of dir, opened; once it has opened, this thread knows it, while dir
// keeps the stamp it had before the look.
template <typename Lookups>
Resolution open_regular(const Lookups& lookups, std::uint64_t folder, const std::string& path, int dir,
                        const char* name, const std::optional<DirStamp>& stamp) {
  auto file = open_file(lookups, dir, name);
  if constexpr (Lookups::defers)
    if (file && stamp && settled(*stamp)) KnownFiles::add(folder, path, *stamp);
  return file;
}

// The one walk beneath a root: into the folders names[0, count), each step by the lookups'
// own open and never through a link; `current` (empty: still at root) ends at the deepest
// folder opened. How many opened; errno tells why the next did not.
template <typename Lookups>
std::size_t walk_folders(const Lookups& lookups, int root, UniqueFd& current, const Segments& names,
                         std::size_t count) {
  std::size_t reached = 0;
  for (; reached < count; ++reached) {
    UniqueFd next(lookups.open(current ? current.get() : root, names[reached].c_str(), dir_flags));
    if (!next) break;
    current = std::move(next);
  }
  return reached;
}

template <typename Lookups>
Resolution resolve_with(const Lookups& lookups, int root, std::uint64_t folder, const Segments& segments,
                        bool trailing_slash) {
  // Lookups go through root itself (they do not move its offset); every handle opened
  // below is this request's own.
  UniqueFd current;
  const auto here = [&] { return current ? current.get() : root; };
  // Into the directory name of the current one; the failure's answer if that fails.
  const auto descend = [&](const char* name) -> std::optional<unsigned> {
    UniqueFd next(lookups.open(here(), name, dir_flags));
    if (!next) return failure<Lookups>(errno);
    current = std::move(next);
    return std::nullopt;
  };
  // The entry's path beneath root, by which this thread may know it as a regular file.
  std::string path;
  if constexpr (Lookups::defers)
    for (const auto& segment : segments) (path += segment) += '/';

  const std::size_t folders = segments.empty() ? 0 : segments.size() - 1;
  if (walk_folders(lookups, root, current, segments, folders) < folders)
    return std::unexpected(failure<Lookups>(errno));

  Status st;
  if (!segments.empty()) {
    const char* last = segments.back().c_str();
    if constexpr (Lookups::defers) path.pop_back();
    if (auto known = open_known(lookups, folder, path, here(), last)) return std::move(*known);
    // The entry's status comes first: a pipe or a device swapped in is never opened.
    const auto stamp = stamp_before_look<Lookups>(here());
    if (!lookups.status_at(here(), last, st)) return std::unexpected(failure<Lookups>(errno));
    // A trailing slash does not matter.
    if (S_ISREG(st.mode)) return open_regular(lookups, folder, path, here(), last, stamp);
    if (!S_ISDIR(st.mode)) return std::unexpected(404u);
    if (const auto refused = descend(last)) return std::unexpected(*refused);
    if constexpr (Lookups::defers) path += '/';
  }

  if (!trailing_slash) return Resolved{Resolved::Redirect{}};

  constexpr const char* index = "index.html";
  if constexpr (Lookups::defers) path += index;
  if (auto known = open_known(lookups, folder, path, here(), index)) return std::move(*known);
  const auto stamp = stamp_before_look<Lookups>(here());
  if (lookups.status_at(here(), index, st)) {
    if (!S_ISREG(st.mode)) return std::unexpected(404u);
    return open_regular(lookups, folder, path, here(), index, stamp);
  }
  if (errno != ENOENT) return std::unexpected(failure<Lookups>(errno));

  // Listings read the disk: blocking pool only.
  if (Lookups::defers) return std::unexpected(needs_disk);
  // Reading entries moves the offset, so the listing gets a description of its own.
  if (!current)
    if (const auto refused = descend(".")) return std::unexpected(*refused);
  if (!lookups.status(current.get(), st)) return std::unexpected(failure<Lookups>(errno));
  if (!lookups.servable(current.get(), st)) return std::unexpected(404u);
  auto page = listing(std::move(current), segments);
  if (!page) return std::unexpected(page.error());
  return Resolved{Resolved::Html{std::move(*page)}};
}

bool kernel_has_cached_lookups() {
  // Refused by an old kernel (ENOSYS, or EINVAL for the flag) or a seccomp filter (EPERM,
  // ENOSYS); EAGAIN means the call exists and only the cache missed.
  const UniqueFd probe(open_resolving(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_CACHED));
  return probe || errno == EAGAIN;
}

}  // namespace

Resolution resolve(int root, const Segments& segments, bool trailing_slash) {
  struct statx st;
  if (::statx(root, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &st) != 0)
    return std::unexpected(fs_status(errno));
  return resolve_with(BlockingLookups{makedev(st.stx_dev_major, st.stx_dev_minor)}, root, 0, segments,
                      trailing_slash);
}

std::size_t descend_folders(int root, UniqueFd& folder, const Segments& names, std::size_t count) {
  return walk_folders(BlockingLookups{}, root, folder, names, count);
}

// An answer of the deferring lookups, or nothing when it needs the disk.
std::optional<Resolution> unless_needs_disk(Resolution resolution) {
  if (!resolution && resolution.error() == needs_disk) return std::nullopt;
  return resolution;
}

std::optional<Resolution> resolve_cached(int root, std::uint64_t folder, const Segments& segments,
                                         bool trailing_slash) {
  return unless_needs_disk(resolve_with(CachedLookups{}, root, folder, segments, trailing_slash));
}

std::optional<Resolution> resolve_watched(int root, std::uint64_t folder, const Segments& segments,
                                          bool trailing_slash, NameWatch& watch) {
  return unless_needs_disk(resolve_with(WatchedLookups{watch}, root, folder, segments, trailing_slash));
}

bool cached_lookups_enabled() {
  static const bool enabled = [] {
    const char* road = std::getenv("TESSARY_FILE_STEP");
    if (road != nullptr && std::string_view(road) == "pool") return false;
    return kernel_has_cached_lookups();
  }();
  return enabled;
}

bool answers_cached_opens(std::int64_t magic) noexcept {
  return file_system_use(magic) == FileSystemUse::cached;
}

bool cached_road(int root) {
  struct statfs fs;
  return cached_lookups_enabled() && ::fstatfs(root, &fs) == 0 &&
         answers_cached_opens(static_cast<std::int64_t>(fs.f_type));
}

}  // namespace tessary::core
