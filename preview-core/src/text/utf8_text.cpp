#include "text/utf8_text.hpp"

namespace tessary::core {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Length of the valid sequence starting at `i`, or 0; `prefix` gets how many bytes form the
// longest start of a valid sequence (at least 1), which one replacement character covers.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& prefix) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  prefix = 1;
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : !continuation(b)) return 0;
    prefix = k + 1;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t prefix = 0;
    if (const auto n = sequence_at(bytes, i, prefix)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(replacement);
      i += prefix;
    }
  }
  return out;
}

bool valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0, prefix = 0;
  while (i < text.size()) {
    const auto n = sequence_at(text, i, prefix);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tessary::core
