#include "terminal_qr.hpp"

#include <qrencode.h>

#include <memory>

namespace tessary::serve {

namespace {

constexpr int quiet_zone = 4;
constexpr std::string_view black_on_white = "\x1b[30;107m";
constexpr std::string_view reset = "\x1b[0m";

}  // namespace

std::optional<std::string> terminal_qr(std::string_view text, bool colour) {
  // Medium error correction: a URL of an IPv4 address stays within version 3 (29 modules),
  // 19 lines with the quiet zone, and survives a glare on the screen.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(std::string(text).c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return std::nullopt;
  const int width = code->width;
  const auto dark = [&](int x, int y) {
    x -= quiet_zone;
    y -= quiet_zone;
    return x >= 0 && y >= 0 && x < width && y < width && (code->data[y * width + x] & 1) != 0;
  };
  const int size = width + 2 * quiet_zone;
  std::string out;
  for (int y = 0; y < size; y += 2) {
    if (colour) out += black_on_white;
    for (int x = 0; x < size; ++x) {
      const bool top = dark(x, y), bottom = dark(x, y + 1);
      out += top ? (bottom ? "█" : "▀") : (bottom ? "▄" : " ");
    }
    if (colour) out += reset;
    out += '\n';
  }
  return out;
}

}  // namespace tessary::serve
