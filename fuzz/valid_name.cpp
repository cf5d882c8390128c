// Property: valid_name accepts exactly the names that a plain, table-driven reading of the
// name rule accepts; and an accepted name is never "." or ".." and holds no NUL.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "site/request_gate.hpp"

namespace {

// Only the bytes a to z change, so the bytes of multi-byte UTF-8 characters pass through untouched
// and the locale plays no part.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool reference(std::string_view name) {
  // The empty test must come first, since front() and back() need at least one character.
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.back() == ' ') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the c < 0x20 test below,
    // refusing all non-ASCII names.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == ':' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are two bytes in UTF-8: C2 80 .. C2 9F.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80)
      return false;
    // "PROGRA~1" is refused, while "a~b" and a final "~" pass.
    if (c == '~' && i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9') return false;
  }
  // The stem ends at the first dot, or is the whole name without one: "nul.tar.gz" gives "NUL" and
  // is refused, "console" gives "CONSOLE" and passes.
  const std::string stem = ascii_upper(name.substr(0, name.find('.')));
  static const std::string devices[] = {
      "CON",  "PRN",       "AUX",       "NUL",       "COM1",      "COM2",      "COM3",
      "COM4", "COM5",      "COM6",      "COM7",      "COM8",      "COM9",      "LPT1",
      "LPT2", "LPT3",      "LPT4",      "LPT5",      "LPT6",      "LPT7",      "LPT8",
      "LPT9", "COM\u00B9", "COM\u00B2", "COM\u00B3", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3"};
  for (const auto& device : devices)
    if (stem == device) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const bool accepted = tessary::core::valid_name(name);
  // Equality catches both a bad name let through and a good one refused.
  FUZZ_CHECK(accepted == reference(name));
  if (accepted) {
    FUZZ_CHECK(name != "." && name != "..");
    FUZZ_CHECK(name.find('\0') == std::string_view::npos);
  }
  return 0;
}
