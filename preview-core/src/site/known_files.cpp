#include "site/known_files.hpp"

#include <atomic>
#include <cstring>
#include <string>
#include <unordered_set>

namespace tessary::core {
namespace {

struct Known {
  std::unordered_set<std::string> entries;
  std::size_t key_bytes = 0;
  std::string key;  // reused, so a lookup allocates nothing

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

std::uint64_t KnownFiles::new_folder() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool KnownFiles::contains(std::uint64_t folder, std::string_view path) {
  auto& k = known();
  return k.entries.contains(k.key_of(folder, path));
}

void KnownFiles::add(std::uint64_t folder, std::string_view path) {
  auto& k = known();
  const auto& key = k.key_of(folder, path);
  if (k.entries.size() >= KnownFiles::max_entries || k.key_bytes + key.size() > KnownFiles::max_bytes) {
    k.entries.clear();
    k.key_bytes = 0;
  }
  if (k.entries.insert(key).second) k.key_bytes += key.size();
}

void KnownFiles::forget(std::uint64_t folder, std::string_view path) {
  auto& k = known();
  if (k.entries.erase(k.key_of(folder, path)) != 0) k.key_bytes -= k.key.size();
}

}  // namespace tessary::core
