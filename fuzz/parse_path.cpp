// Property: parse_path agrees with a plain reading of the path rule (decode, check UTF-8,
// split at "/", drop empty pieces, check each name, count): same segments or same status.
// Every segment it returns is a checked name, so no "." "..", "/" or NUL reaches the disk.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "site/request_gate.hpp"
#include "text/utf8_text.hpp"

namespace {

using tessary::core::valid_name;

// Decodes each code point and refuses overlong forms, surrogates and values past U+10FFFF.
bool utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
    if (length == 0 || text.size() - i < static_cast<std::size_t>(length)) return false;
    std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

int hex(char c) {
  const std::string_view digits = "0123456789abcdef";
  const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  const auto at = digits.find(lower);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Either the segments or the status.
struct Outcome {
  std::vector<std::string> segments;
  unsigned status = 0;
};

Outcome reference(std::string_view raw) {
  if (raw.size() > 8192) return {{}, 414};
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%') {
      if (raw.size() - i < 3 || hex(raw[i + 1]) < 0 || hex(raw[i + 2]) < 0) return {{}, 400};
      text += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      text += raw[i];
    }
  }
  FUZZ_CHECK(tessary::core::valid_utf8(text) == utf8(text));
  if (!utf8(text) || text.empty() || text[0] != '/') return {{}, 400};
  Outcome out;
  std::string piece;
  text += '/';
  for (char c : text) {
    if (c != '/') {
      piece += c;
      continue;
    }
    if (piece.empty()) continue;
    if (!valid_name(piece)) return {{}, 404};
    out.segments.push_back(piece);
    if (out.segments.size() > 128) return {{}, 414};
    piece.clear();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto parsed = tessary::core::parse_path(raw);
  const Outcome expected = reference(raw);
  if (!parsed) {
    FUZZ_CHECK(parsed.error() == expected.status);
    return 0;
  }
  FUZZ_CHECK(expected.status == 0);
  FUZZ_CHECK(*parsed == expected.segments);
  for (const auto& segment : *parsed) {
    FUZZ_CHECK(segment != "." && segment != "..");
    FUZZ_CHECK(segment.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  }
  return 0;
}
