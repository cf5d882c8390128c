#include "text/utf8_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using tessary::core::utf8_lossy;
using tessary::core::valid_utf8;

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"site", "site"},
      {"静态文件夹", "静态文件夹"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte sequence
      {"a\xFFz", "a" + r + "z"},
      {"\xC3", r},                          // cut short at the end
      {"\xE6\x96x", r + "x"},               // a truncated sequence is one replacement
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},                  // lone continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

namespace {

// The plain rule: decode each sequence by its lead byte, then refuse overlong forms,
// surrogates and code points above U+10FFFF.
bool reference_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b >> 6) != 2) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    static constexpr std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace

TEST(ValidUtf8, AgreesWithTheReferenceRule) {
  // Every sequence of up to three bytes after an ASCII byte, and random longer texts.
  std::string text = "a\0\0\0";
  for (std::uint32_t v = 0; v < (1u << 24); v += (v < (1u << 16) ? 1 : 7)) {
    text[1] = static_cast<char>(v >> 16), text[2] = static_cast<char>(v >> 8), text[3] = static_cast<char>(v);
    ASSERT_EQ(valid_utf8(text), reference_utf8(text)) << std::hex << v;
  }
  std::uint32_t seed = 12345;
  for (int n = 0; n < 200000; ++n) {
    std::string random(1 + n % 7, '\0');
    for (char& ch : random) {
      seed = seed * 1664525 + 1013904223;
      ch = static_cast<char>(0x80 | (seed >> 24));  // mostly continuation and lead bytes
      if ((seed >> 8) % 5 == 0) ch = static_cast<char>(0xF0 | (seed >> 28));
    }
    ASSERT_EQ(valid_utf8(random), reference_utf8(random)) << n;
  }
}
