/*
 * Walks the length-prefixed names in place and returns an offset whose preceding byte is the
 * name's length.
 */
#include "tls/alpn.hpp"

#include <algorithm>
#include <array>

namespace tessary::core {

std::optional<std::size_t> find_http11(std::span<const unsigned char> offered) noexcept {
  static constexpr std::array<unsigned char, 8> http11{'h', 't', 't', 'p', '/', '1', '.', '1'};
  for (std::size_t at = 0; at < offered.size();) {
    const std::size_t length = offered[at];
    // `at` is below the size here, so the subtraction cannot wrap; a name may end exactly where
    // the list does.
    if (length == 0 || length > offered.size() - at - 1) return std::nullopt;
    const auto name = offered.subspan(at + 1, length);
    if (std::ranges::equal(name, http11)) return at + 1;
    at += 1 + length;
  }
  return std::nullopt;
}

}  // namespace tessary::core
