// The directories one live preview watches and, in each, the names its answers came from;
// bounded, the least recently served directory going first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessary::core {

class WatchedDirs {
 public:
  static constexpr std::size_t most_dirs = 4096;
  // Beyond this many names a directory names every change in it.
  static constexpr std::size_t most_names = 256;
  // Bytes of names held in all; beyond, a folder that gets a new name names every change.
  static constexpr std::size_t most_name_bytes = 1024 * 1024;
  // Request paths remembered for the fast road; forgotten all at once beyond either bound.
  static constexpr std::size_t most_requests = 16384;
  static constexpr std::size_t most_request_bytes = 2 * 1024 * 1024;

  explicit WatchedDirs(std::size_t dir_limit = most_dirs) : dir_limit_(dir_limit) {}

  // A request path recorded before: marks its directory served now. Changes only atomics, so
  // it may run under a shared lock.
  bool touch(std::string_view request, std::uint64_t now) const;
  // Whether the directory `key` ("/" or "/a/b/") is held, watched or not.
  bool knows(std::string_view key) const;
  using Stamp = std::shared_ptr<std::atomic<std::uint64_t>>;
  static Stamp stamp(std::uint64_t now) { return std::make_shared<std::atomic<std::uint64_t>>(now); }

  // Holds directory `key` as watch `wd` (-1: held but not watched, so that it is not tried
  // again on every request), `served` saying when it was last served (the watcher reads it
  // too). Returns the watches of the directories dropped to make room.
  std::vector<int> add(std::string key, int wd, Stamp served);
  // Records that `request` served, from the held directory `key`, its entry `name` or (with
  // none) its listing.
  void record(std::string request, std::string_view key, std::optional<std::string_view> name);
  // The URL paths that a change of `name` in the directory watched as `wd` touches; `name`
  // empty: the directory itself went or moved. `entries`: the set of names changed.
  std::vector<std::string> changed(int wd, std::string_view name, bool entries) const;
  // Forgets the directory watched as `wd`.
  void lost(int wd);
  // Forgets everything; returns the watches it held.
  std::vector<int> clear();

  std::size_t size() const noexcept { return dirs_.size(); }
  std::size_t watch_count() const noexcept { return by_wd_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  struct Dir {
    std::string key;
    int wd = -1;
    Stamp last_served;
    std::unordered_set<std::string, Hash, std::equal_to<>> names;
    bool every_name = false;
    bool listing = false;
  };
  using Map = std::unordered_map<std::string, Dir, Hash, std::equal_to<>>;

  void drop(Map::iterator dir);
  void forget_names(Dir& dir);

  std::size_t dir_limit_;
  Map dirs_;
  std::unordered_map<int, Dir*> by_wd_;
  std::unordered_map<std::string, Dir*, Hash, std::equal_to<>> requests_;
  std::size_t name_bytes_ = 0;
  std::size_t request_bytes_ = 0;
};

}  // namespace tessary::core
