/*
 * Sorts file systems by the type number statfs reports, and tells whether an open folder belongs
 * to the kernel's own interfaces. The number is looked up in a fixed table, and a number not found
 * there gets the cautious answer, `pool`. Only where the number cannot settle it, for tmpfs and
 * ramfs, is the mount table read as well. No state is kept between calls.
 */
#include "site/file_systems.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace tessary::core {
namespace {

// Types <linux/magic.h> does not name.
constexpr std::int64_t configfs_magic = 0x62656570;
constexpr std::int64_t fusectl_magic = 0x65735543;
constexpr std::int64_t mqueue_magic = 0x19800202;

struct Kind {
  std::int64_t magic;
  FileSystemUse use;
};

// RAMFS_MAGIC has no row, so a ramfs folder is `pool`, while tmpfs is `cached`.
constexpr Kind kinds[] = {
    {EXT4_SUPER_MAGIC, FileSystemUse::cached},  // ext2 and ext3 too
    {BTRFS_SUPER_MAGIC, FileSystemUse::cached},      {XFS_SUPER_MAGIC, FileSystemUse::cached},
    {F2FS_SUPER_MAGIC, FileSystemUse::cached},       {TMPFS_MAGIC, FileSystemUse::cached},
    {OVERLAYFS_SUPER_MAGIC, FileSystemUse::cached},  {MSDOS_SUPER_MAGIC, FileSystemUse::cached},  // vfat
    {EXFAT_SUPER_MAGIC, FileSystemUse::cached},      {PROC_SUPER_MAGIC, FileSystemUse::not_files},
    {SYSFS_MAGIC, FileSystemUse::not_files},         {DEBUGFS_MAGIC, FileSystemUse::not_files},
    {TRACEFS_MAGIC, FileSystemUse::not_files},       {CGROUP_SUPER_MAGIC, FileSystemUse::not_files},
    {CGROUP2_SUPER_MAGIC, FileSystemUse::not_files}, {SECURITYFS_MAGIC, FileSystemUse::not_files},
    {SELINUX_MAGIC, FileSystemUse::not_files},       {SMACK_MAGIC, FileSystemUse::not_files},
    {BPF_FS_MAGIC, FileSystemUse::not_files},        {configfs_magic, FileSystemUse::not_files},
    {PSTOREFS_MAGIC, FileSystemUse::not_files},      {EFIVARFS_MAGIC, FileSystemUse::not_files},
    {DEVPTS_SUPER_MAGIC, FileSystemUse::not_files},  {BINFMTFS_MAGIC, FileSystemUse::not_files},
    {fusectl_magic, FileSystemUse::not_files},       {mqueue_magic, FileSystemUse::not_files},
    {NSFS_MAGIC, FileSystemUse::not_files},          {USBDEVICE_SUPER_MAGIC, FileSystemUse::not_files},
};

// The type name in the mount table of the mount whose device is `device`, or "".
std::string mount_type(dev_t device) {
  // The calling thread's own view: a thread may have a mount namespace of its own.
  std::ifstream table("/proc/thread-self/mountinfo");
  // The device ties the folder to its mount without knowing its path: major 0, minor 6 is looked
  // for as "0:6". A device mounted in several places has the same type in each, so the first match
  // is enough.
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(table, line);) {
    // "id parent major:minor root point options [optional…] - type source super-options"
    std::istringstream fields(line);
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
    // The number of optional fields varies, so the type is found from the separator and not by
    // counting: "25 1 0:6 / /dev rw shared:2 - devtmpfs udev rw" gives "devtmpfs". Spaces inside
    // paths are escaped in this table and cannot imitate it.
    const auto separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream rest(line.substr(separator + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return "";
}

}  // namespace

FileSystemUse file_system_use(std::int64_t magic) noexcept {
  const auto* kind = std::ranges::find(kinds, magic, &Kind::magic);
  return kind != std::ranges::end(kinds) ? kind->use : FileSystemUse::pool;
}

bool kernel_interface(int dir) {
  struct statfs fs;
  // A folder that cannot be asked counts as an ordinary one.
  if (::fstatfs(dir, &fs) != 0) return false;
  const auto magic = static_cast<std::int64_t>(fs.f_type);
  if (file_system_use(magic) == FileSystemUse::not_files) return true;
  // devtmpfs is built on tmpfs, or on ramfs in a kernel without tmpfs, so both numbers need the
  // second look. Other types return here without reading the mount table.
  if (magic != TMPFS_MAGIC && magic != RAMFS_MAGIC) return false;
  struct stat st;
  return ::fstat(dir, &st) == 0 && mount_type(st.st_dev) == "devtmpfs";
}

}  // namespace tessary::core
