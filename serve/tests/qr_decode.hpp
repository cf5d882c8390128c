// Reads a QR code back off terminal text, as a phone reads it off the screen: the half-block
// lines become a bitmap, and zbarimg decodes that.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::test {

// The modules of the first block of half-block lines in `text` ('#' dark, '.' light), two
// rows per line; colour escapes and carriage returns are skipped. Empty when there is none.
std::vector<std::string> qr_modules(std::string_view text);

// What zbarimg reads from those modules drawn as an image (no margin added: the quiet zone
// must be in the text); nothing when it finds no code.
std::optional<std::string> decode_terminal_qr(std::string_view text);

}  // namespace tessary::test
