#include "site/media_types.hpp"

#include <algorithm>
#include <functional>

namespace tessary::core {
namespace {

constexpr MediaType table[] = {
#include "site/media_type_table.inc"
};

constexpr unsigned char lower(unsigned char c) noexcept { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Orders a lower-case table key against an extension of any case, without copying either.
constexpr int compare_folded(std::string_view key, std::string_view ext) noexcept {
  const std::size_t n = std::min(key.size(), ext.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = key[i], b = lower(ext[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return key.size() == ext.size() ? 0 : (key.size() < ext.size() ? -1 : 1);
}

static_assert(std::ranges::is_sorted(table, {}, &MediaType::extension));

}  // namespace

std::span<const MediaType> media_types() noexcept { return table; }

std::string_view media_type(std::string_view file_name) noexcept {
  constexpr std::string_view fallback = "application/octet-stream";
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return fallback;
  const std::string_view ext = file_name.substr(dot + 1);
  // The first row whose key is not below ext: the projected signs run -1..., 0, 1....
  const auto it = std::ranges::lower_bound(
      table, 0, std::less{}, [&](const MediaType& row) { return compare_folded(row.extension, ext); });
  if (it != std::end(table) && compare_folded(it->extension, ext) == 0) return it->type;
  return fallback;
}

}  // namespace tessary::core
