// The directories one live preview watches and, in each, the names its answers came from;
// bounded, the least recently served directory going first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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

  // A directory whose watch failed is tried again when next served, at most this often.
  static constexpr std::int64_t retry_ms = 1000;

  enum class Touch {
    unknown,  // never recorded: look it up
    known,    // recorded, nothing to do
    retry,    // recorded, but its directory is not watched and is due to be tried again
  };
  // A request path recorded before: marks its directory served now (`now` in seconds,
  // `now_ms` in milliseconds of the same clock). Changes only atomics, so it may run under a
  // shared lock; of the requests racing for one retry, one gets it.
  Touch touch(std::string_view request, std::uint64_t now, std::int64_t now_ms) const;
  // Whether `request` was recorded; marks it served as above, never taking a retry's turn.
  bool touch(std::string_view request, std::uint64_t now) const {
    return touch(request, now, std::numeric_limits<std::int64_t>::min()) != Touch::unknown;
  }
  // Whether the directory `key` ("/" or "/a/b/") is held, watched or not.
  bool knows(std::string_view key) const;
  // Whether `key` is held without a watch and due to be tried again; takes the turn if so.
  bool retry_due(std::string_view key, std::int64_t now_ms) const;
  // The held, unwatched directory `key` is watched as `wd` from now on.
  void watched(std::string_view key, int wd);
  // When a directory was last served (the watcher's `LastServed`, which this table writes).
  using LastServed = std::shared_ptr<std::atomic<std::uint64_t>>;
  static LastServed served_at(std::uint64_t now) { return std::make_shared<std::atomic<std::uint64_t>>(now); }

  // Holds directory `key` as watch `wd` (-1: held but not watched, tried again when served
  // once `retry_ms` passed after `now_ms`), `served` saying when it was last served (the
  // watcher reads it too). Returns the watches of the directories dropped to make room.
  std::vector<int> add(std::string key, int wd, LastServed served, std::int64_t now_ms = 0);
  // Records that `request` served, from the held directory `key`, its entry `name` or (with
  // none) its listing.
  void record(std::string request, std::string_view key, std::optional<std::string_view> name);
  // The URL paths that a change of `name` in the directory watched as `wd` touches; `name`
  // empty: the directory itself went or moved. `entries`: the set of names changed.
  std::vector<std::string> changed(int wd, std::string_view name, bool entries) const;
  // Forgets the directory watched as `wd`.
  void lost(int wd);
  // The key of the directory watched as `wd`; empty when none.
  std::string key_of(int wd) const;
  // Forgets every directory at or beneath `key` ("/a/" takes "/a/" and "/a/b/", never "/ab/"):
  // it moved or went, so its path names another folder now, or none.
  struct Dropped {
    std::size_t dirs = 0;
    std::vector<int> watches;
  };
  Dropped drop_beneath(std::string_view key);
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
    LastServed last_served;
    std::unordered_set<std::string, Hash, std::equal_to<>> names;
    bool every_name = false;
    bool listing = false;
    // Unwatched only: when it may be tried again.
    mutable std::atomic<std::int64_t> retry_at{0};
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
