// The entries this thread has seen to be regular files, by folder and path, each with the
// stamp of its directory at the time. While the directory's stamp is unchanged, no entry of
// it has been added, removed or renamed, so the name still holds that regular file and a
// request for it opens it at once instead of first looking at the entry through a handle of
// its own: a descriptor less per request, and descriptors are what threads of one process
// contend for (the kernel's table of them has one lock). The opened file is checked as
// always.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::core {

// A directory's inode and change time: any entry made, removed or renamed in it moves the
// change time, which no caller can set back.
struct DirStamp {
  std::uint64_t inode = 0;
  std::int64_t changed_sec = 0;
  std::uint32_t changed_nsec = 0;
  bool operator==(const DirStamp&) const = default;
};

// The stamp of an open directory handle, as the kernel holds it (no sync); nothing on failure.
std::optional<DirStamp> dir_stamp(int dir) noexcept;

// Whether a stamp can vouch for the entries: the directory last changed long enough ago that
// a later change gets a later time, whatever the file system's time granularity (vfat's is
// 2 s) or the kernel's coarse clock tick.
bool settled(const DirStamp& stamp) noexcept;

class KnownFiles {
 public:
  // Enough for a site's pages and assets; a thread that would know more starts over, so a
  // folder of many deep paths cannot grow it without bound.
  static constexpr std::size_t max_entries = 1024;
  static constexpr std::size_t max_bytes = std::size_t{256} << 10;  // of folder numbers and paths

  // A folder's own number: never reused, unlike a descriptor.
  static std::uint64_t new_folder() noexcept;

  // The directory's stamp when the entry was seen to be a regular file.
  static std::optional<DirStamp> find(std::uint64_t folder, std::string_view path);
  static void add(std::uint64_t folder, std::string_view path, const DirStamp& stamp);
  static void forget(std::uint64_t folder, std::string_view path);
};

}  // namespace tessary::core
