// The entries this thread has seen to be regular files, by folder and path. A request for
// one opens it at once instead of first looking at the entry through a handle of its own:
// a descriptor less per request, and descriptors are what threads of one process contend
// for (the kernel's table of them has one lock). The opened file is checked as always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessary::core {

class KnownFiles {
 public:
  // Enough for a site's pages and assets; a thread that would know more starts over, so a
  // folder of many deep paths cannot grow it without bound.
  static constexpr std::size_t max_entries = 1024;
  static constexpr std::size_t max_bytes = std::size_t{256} << 10;  // of folder numbers and paths

  // A folder's own number: never reused, unlike a descriptor.
  static std::uint64_t new_folder() noexcept;

  static bool contains(std::uint64_t folder, std::string_view path);
  static void add(std::uint64_t folder, std::string_view path);
  static void forget(std::uint64_t folder, std::string_view path);
};

}  // namespace tessary::core
