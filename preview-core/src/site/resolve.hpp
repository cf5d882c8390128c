// What a request path names beneath the preview's folder: a file to send, a generated
// listing, or a directory named without its trailing slash.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "site/request_gate.hpp"
#include "tessary/core/unique_fd.hpp"

namespace tessary::core {

struct Resolved {
  struct File {
    std::string_view content_type;  // static, from the media-type table
    std::uint64_t len;              // the size when the file was opened, or a held one looked at
    SharedFd file;
  };
  struct Html {
    std::string page;
  };
  struct Redirect {};

  std::variant<File, Html, Redirect> value;
};

using Resolution = std::expected<Resolved, unsigned>;

// Resolves the segments beneath root without following any link; a status (403, 404, 413,
// or 503 when the descriptor table is full) when that fails. Every handle it opens is closed
// again, except the file handed out. Blocking: blocking pool only.
Resolution resolve(int root, const Segments& segments, bool trailing_slash);

// The folders a resolution walks through, by the same walk: names[0, count) beneath root,
// never through a link; `folder` (empty: still at root) ends at the deepest one opened. How
// many opened. Blocking: blocking pool only.
std::size_t descend_folders(int root, UniqueFd& folder, const Segments& names, std::size_t count);

// The same resolution from what the kernel holds in its caches, safe on a worker thread: it
// never waits for a disk. Nothing when the answer needs the disk, a listing or another file
// system than root's; then `resolve` on the blocking pool gives it. `folder` is the folder's
// number from KnownFiles.
std::optional<Resolution> resolve_cached(int root, std::uint64_t folder, const Segments& segments,
                                         bool trailing_slash);

// Told of each name just before a resolution looks it up in the directory dir.
class NameWatch {
 public:
  // False when the name cannot be watched; the resolution then ends as a cache miss would.
  virtual bool before_lookup(int dir, const char* name) = 0;

 protected:
  ~NameWatch() = default;
};

// `resolve_cached`, with every name watched before it is looked up (the root is the caller's
// to watch first).
std::optional<Resolution> resolve_watched(int root, std::uint64_t folder, const Segments& segments,
                                          bool trailing_slash, NameWatch& watch);

// Whether `resolve_cached` is used: the kernel offers cached-only lookups (openat2 with
// RESOLVE_CACHED, Linux 5.12) and TESSARY_FILE_STEP is not "pool". Decided once per process.
bool cached_lookups_enabled();

// Whether a file system of this type (statfs's f_type) answers a cached open at once: local
// ones do; FUSE, NFS, SMB, 9p, ceph and every type not named may wait for a server even
// then, so their folders take the pool for every request (the table: site/file_systems.cpp).
bool answers_cached_opens(std::int64_t magic) noexcept;

// The road of the folder root for all its requests, decided once: the cached one when the
// process has cached lookups and root's file system answers them at once.
bool cached_road(int root);

}  // namespace tessary::core
