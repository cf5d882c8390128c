/*
 * Keeps a per-thread map from folder number and path to a directory stamp, and reads such stamps
 * from the kernel. The map needs no lock, and what one thread adds the others don't know. find
 * returns the stored stamp unjudged, so the caller has to compare it with a fresh one.
 */
#include "site/known_files.hpp"

#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <string>
#include <unordered_map>

namespace tessary::core {
namespace {

// Past vfat's 2 s granularity of times, and far past a clock tick.
constexpr std::int64_t settle_seconds = 3;

struct Known {
  std::unordered_map<std::string, DirStamp> entries;
  std::size_t key_bytes = 0;
  std::string key;  // reused, so a lookup allocates nothing

  // The number comes first at a fixed width, so no two pairs share a key. The next call overwrites
  // the buffer.
  const std::string& key_of(std::uint64_t folder, std::string_view path) {
    key.resize(sizeof folder);
    std::memcpy(key.data(), &folder, sizeof folder);
    key.append(path);
    return key;
  }
};

Known& known() {
  thread_local Known k;
  return k;
}

}  // namespace

std::optional<DirStamp> dir_stamp(int dir) noexcept {
  struct statx st;
  // statx can succeed without filling in a field, hence the mask test.
  if (::statx(dir, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_CTIME, &st) != 0 ||
      (st.stx_mask & (STATX_INO | STATX_CTIME)) != (STATX_INO | STATX_CTIME))
    return std::nullopt;
  return DirStamp{st.stx_ino, st.stx_ctime.tv_sec, st.stx_ctime.tv_nsec};
}

bool settled(const DirStamp& stamp) noexcept {
  timespec now{};
  // A change at second 100 is settled from 104 on. A failed clock counts as unsettled.
  return ::clock_gettime(CLOCK_REALTIME, &now) == 0 && stamp.changed_sec + settle_seconds < now.tv_sec;
}

std::uint64_t KnownFiles::new_folder() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::optional<DirStamp> KnownFiles::find(std::uint64_t folder, std::string_view path) {
  auto& k = known();
  const auto it = k.entries.find(k.key_of(folder, path));
  if (it == k.entries.end()) return std::nullopt;
  return it->second;
}

void KnownFiles::add(std::uint64_t folder, std::string_view path, const DirStamp& stamp) {
  auto& k = known();
  const auto& key = k.key_of(folder, path);
  // Tested before the insert, so even replacing an entry can empty a full table.
  if (k.entries.size() >= KnownFiles::max_entries || k.key_bytes + key.size() > KnownFiles::max_bytes) {
    k.entries.clear();
    k.key_bytes = 0;
  }
  const auto [it, added] = k.entries.insert_or_assign(key, stamp);
  if (added) k.key_bytes += key.size();
}

void KnownFiles::forget(std::uint64_t folder, std::string_view path) {
  auto& k = known();
  // key_of left the erased key in k.key, so its size is still at hand.
  if (k.entries.erase(k.key_of(folder, path)) != 0) k.key_bytes -= k.key.size();
}

}  // namespace tessary::core
