#include "site/known_files.hpp"

#include <atomic>
#include <cstring>
#include <string>
#include <unordered_set>

namespace tessary::core {
namespace {

// Enough for a site's pages and assets; a thread that knows more starts over.
constexpr std::size_t capacity = 4096;

struct Known {
  std::unordered_set<std::string> entries;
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
  if (k.entries.size() >= capacity) k.entries.clear();
  k.entries.insert(k.key_of(folder, path));
}

void KnownFiles::forget(std::uint64_t folder, std::string_view path) {
  auto& k = known();
  k.entries.erase(k.key_of(folder, path));
}

}  // namespace tessary::core
