// What a folder's file system is to a preview, by its statfs type (f_type): one table for the
// road of its requests and for whether it may be previewed at all.
#pragma once

#include <cstdint>

namespace tessary::core {

enum class FileSystemUse {
  // Local: answers a cached open at once, so its requests may take the cached road.
  cached,
  // Every type not named, FUSE, NFS, SMB, 9p and ceph among them: may wait for a server even
  // then, so every request goes to the pool.
  pool,
  // The kernel's own interfaces (proc, sysfs, debugfs, cgroup, …): their files list a size
  // that is not their content (mostly 0), so a preview would answer them empty.
  not_files,
};

FileSystemUse file_system_use(std::int64_t magic) noexcept;

// Whether the open folder `dir` lies on one of the kernel's interfaces: its type is one of
// them, or it is devtmpfs (/dev), which reports tmpfs's type and is told by its mount's name.
// Blocks (reads the mount table for a folder of tmpfs's type).
bool kernel_interface(int dir);

}  // namespace tessary::core
