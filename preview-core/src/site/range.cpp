/*
 * Turns the Range header into the whole file, one start and length, or a refusal. A malformed
 * value or a list of ranges is refused, not ignored.
 */
#include "site/range.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace tessary::core {
namespace {

// An unsigned decimal that fits in 64 bits, with at most one leading "+" and nothing else.
std::optional<std::uint64_t> number(std::string_view text) noexcept {
  // from_chars takes no plus sign itself, so "++5" fails, as does an empty text.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeRequest range(const boost::beast::http::fields& headers, std::uint64_t len) {
  const auto header = headers.find(boost::beast::http::field::range);
  if (header == headers.end()) return WholeFile{};
  std::string_view value = header->value();
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return Unsatisfiable{};
  if (!value.starts_with("bytes=")) return Unsatisfiable{};
  value.remove_prefix(6);
  const auto dash = value.find('-');
  // Refusing an empty file here keeps len - 1 from wrapping below.
  if (dash == std::string_view::npos || len == 0) return Unsatisfiable{};
  const std::string_view first = value.substr(0, dash), last = value.substr(dash + 1);

  std::uint64_t start, end;
  if (!first.empty()) {
    const auto from = number(first);
    if (!from) return Unsatisfiable{};
    start = *from;
    end = len - 1;
    if (!last.empty()) {
      const auto to = number(last);
      if (!to) return Unsatisfiable{};
      // With len 100, "90-500" ends at 99.
      end = *to < end ? *to : end;
    }
  } else {
    // With len 100, "-30" starts at 70 and "-500" at 0; a lone "-" has no number and is refused.
    const auto suffix = number(last);
    if (!suffix || *suffix == 0) return Unsatisfiable{};
    start = *suffix > len ? 0 : len - *suffix;
    end = len - 1;
  }
  // The second test catches "5-2".
  if (start >= len || end < start) return Unsatisfiable{};
  // Both ends are included, so "0-0" is one byte.
  return ByteRange{start, end - start + 1};
}

}  // namespace tessary::core
