/*
 * Maps a served request to its directory, and a change in that directory back to the URL paths it
 * touches. The entries live in dirs_; by_wd_ and requests_ hold pointers into it, which survive a
 * rehash but not the erasing of their entry. A directory comes in through add, record notes what
 * was served from it, and touch then finds it by request path alone. Single directories leave
 * through drop, which keeps the maps and byte counts in step.
 */
#include "live/watched_dirs.hpp"

#include <algorithm>

#include "site/request_gate.hpp"

namespace tessary::core {

namespace {

// Claims a due retry; only one of the racing callers wins it.
bool claim(std::atomic<std::int64_t>& retry_at, std::int64_t now_ms) {
  std::int64_t due = retry_at.load(std::memory_order_relaxed);
  // The winner moves the due time on, so a racing caller that read the old one fails: due at 5000
  // and now at 5200, the first stores 6200 and the second no longer finds 5000.
  return now_ms >= due && retry_at.compare_exchange_strong(due, now_ms + WatchedDirs::retry_ms);
}

}  // namespace

WatchedDirs::Touch WatchedDirs::touch(std::string_view request, std::uint64_t now,
                                      std::int64_t now_ms) const {
  const auto it = requests_.find(request);
  if (it == requests_.end()) return Touch::unknown;
  const Dir& dir = *it->second;
  // A store only when the time moved on, so busy threads do not fight over the line.
  auto& last_served = *dir.last_served;
  if (last_served.load(std::memory_order_relaxed) != now) last_served.store(now, std::memory_order_relaxed);
  if (dir.wd < 0 && claim(dir.retry_at, now_ms)) return Touch::retry;
  return Touch::known;
}

bool WatchedDirs::knows(std::string_view key) const { return dirs_.find(key) != dirs_.end(); }

bool WatchedDirs::retry_due(std::string_view key, std::int64_t now_ms) const {
  const auto it = dirs_.find(key);
  return it != dirs_.end() && it->second.wd < 0 && claim(it->second.retry_at, now_ms);
}

void WatchedDirs::watched(std::string_view key, int wd) {
  const auto it = dirs_.find(key);
  // A watch number belongs to one directory at most; if another has it, this one stays unwatched.
  if (it == dirs_.end() || it->second.wd >= 0 || wd < 0 || by_wd_.contains(wd)) return;
  it->second.wd = wd;
  by_wd_.emplace(wd, &it->second);
}

std::string WatchedDirs::key_of(int wd) const {
  const auto it = by_wd_.find(wd);
  return it == by_wd_.end() ? std::string() : it->second->key;
}

WatchedDirs::Dropped WatchedDirs::drop_beneath(std::string_view key) {
  Dropped dropped;
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    // Steps on before the drop, since erasing invalidates the erased entry's iterator.
    const auto here = it++;
    if (!here->first.starts_with(key)) continue;
    ++dropped.dirs;
    if (here->second.wd >= 0) dropped.watches.push_back(here->second.wd);
    drop(here);
  }
  return dropped;
}

std::vector<int> WatchedDirs::add(std::string key, int wd, LastServed served, std::int64_t now_ms) {
  std::vector<int> dropped;
  if (knows(key)) return dropped;
  // The emptiness check ends the loop at a limit of 0, where the new directory is still held. Each
  // round scans all directories for the smallest serving time.
  while (!dirs_.empty() && dirs_.size() >= dir_limit_) {
    auto oldest = std::ranges::min_element(dirs_, {}, [](const auto& entry) {
      return entry.second.last_served->load(std::memory_order_relaxed);
    });
    if (oldest->second.wd >= 0) dropped.push_back(oldest->second.wd);
    drop(oldest);
  }
  // The same directory under a second name (a bind mount) keeps the watch with its first.
  if (wd >= 0 && by_wd_.contains(wd)) wd = -1;
  // A Dir holds an atomic and cannot be moved, so it is built in place; the key is copied here and
  // moved from only afterwards.
  auto [it, inserted] = dirs_.try_emplace(key);
  Dir& dir = it->second;
  dir.key = std::move(key);
  dir.wd = wd;
  dir.last_served = std::move(served);
  dir.retry_at.store(now_ms + retry_ms, std::memory_order_relaxed);
  if (wd >= 0) by_wd_.emplace(wd, &dir);
  return dropped;
}

void WatchedDirs::record(std::string request, std::string_view key, std::optional<std::string_view> name) {
  const auto it = dirs_.find(key);
  if (it == dirs_.end()) return;
  Dir& dir = it->second;
  if (!name) {
    dir.listing = true;
  } else if (!dir.every_name && !dir.names.contains(*name)) {
    // With 256 names held, a 257th gives up the set: its bytes leave the shared count and every
    // valid name counts as served from then on.
    if (dir.names.size() >= most_names || name_bytes_ + name->size() > most_name_bytes) {
      forget_names(dir);
      dir.every_name = true;
    } else {
      dir.names.emplace(*name);
      name_bytes_ += name->size();
    }
  }
  // Forgetting requests costs only a new lookup, as touch then answers unknown; names and listing
  // marks stay in dirs_.
  if (requests_.size() >= most_requests || request_bytes_ + request.size() > most_request_bytes) {
    requests_.clear();
    request_bytes_ = 0;
  }
  // Read before the move, and added only for a new entry, so a request recorded twice counts once.
  const std::size_t size = request.size();
  if (requests_.insert_or_assign(std::move(request), &dir).second) request_bytes_ += size;
}

std::vector<std::string> WatchedDirs::changed(int wd, std::string_view name, bool entries) const {
  std::vector<std::string> paths;
  const auto it = by_wd_.find(wd);
  if (it == by_wd_.end()) return paths;
  const Dir& dir = *it->second;
  if (name.empty()) {
    // Everything beneath it: "/a/b/" names the listing alone, "/a/b" the tree.
    paths.push_back(dir.key.substr(0, dir.key.size() - 1));
    return paths;
  }
  // Editors' temporary files and other hidden names are never served, so never named.
  if (!valid_name(name)) return paths;
  if (dir.every_name || dir.names.contains(name)) paths.push_back(dir.key + std::string(name));
  if (entries && dir.listing) paths.push_back(dir.key);
  return paths;
}

void WatchedDirs::lost(int wd) {
  const auto it = by_wd_.find(wd);
  if (it == by_wd_.end()) return;
  drop(dirs_.find(it->second->key));
}

std::vector<int> WatchedDirs::clear() {
  std::vector<int> held;
  held.reserve(by_wd_.size());
  for (const auto& [wd, dir] : by_wd_) held.push_back(wd);
  requests_.clear();
  by_wd_.clear();
  dirs_.clear();
  name_bytes_ = request_bytes_ = 0;
  return held;
}

void WatchedDirs::forget_names(Dir& dir) {
  for (const auto& name : dir.names) name_bytes_ -= name.size();
  dir.names.clear();
}

// Pointers to the entry must leave requests_ and by_wd_ before the erase frees it, or later
// lookups would follow them into freed memory.
void WatchedDirs::drop(Map::iterator dir) {
  Dir* gone = &dir->second;
  forget_names(*gone);
  std::erase_if(requests_, [this, gone](const auto& entry) {
    if (entry.second != gone) return false;
    request_bytes_ -= entry.first.size();
    return true;
  });
  if (gone->wd >= 0) by_wd_.erase(gone->wd);
  dirs_.erase(dir);
}

}  // namespace tessary::core
