// A QR code drawn as text, for a phone to scan off the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::serve {

// `text` as a QR code in half-block characters: each character holds two modules, one above
// the other, dark modules drawn as ink, inside the standard quiet zone of four modules; one
// line per character row, each ending in '\n'. With `colour`, every line is painted black on
// white, so that the code reads the same whatever the terminal's colours. Nothing when the
// text cannot be encoded.
std::optional<std::string> terminal_qr(std::string_view text, bool colour);

}  // namespace tessary::serve
