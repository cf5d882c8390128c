/*
 * Renders URLs as terminal QR text and reads that text back through the decoding helpers, so
 * content, margins and size are judged on the output itself. Colour escapes are checked on the raw
 * text.
 */
#include "terminal_qr.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qr_decode.hpp"

using tessary::serve::terminal_qr;

TEST(TerminalQr, DecodesBackToTheUrlInsideAQuietZoneAndFitsTheTerminal) {
  struct Case {
    std::string url;
    bool colour;
  };
  const Case cases[] = {
      {"http://10.0.0.5:8080/", false},
      {"http://192.168.1.20:43117/", true},
      {"http://169.254.255.255:65535/", false},  // the longest URL an address can give
      {"http://169.254.255.255:65535/", true},
  };
  for (const auto& [url, colour] : cases) {
    SCOPED_TRACE(url + (colour ? " in colour" : ""));
    const auto text = terminal_qr(url, colour);
    ASSERT_TRUE(text);
    EXPECT_EQ(tessary::test::decode_terminal_qr(*text), url);
    EXPECT_LE(std::ranges::count(*text, '\n'), 40);
    // Comparing with the flag tests both ways: colour output must hold an escape, plain output
    // none.
    EXPECT_EQ(text->find('\x1b') != std::string::npos, colour);  // no escapes in a log file

    // Four light modules on every side; an odd size leaves half a line of light at the bottom.
    const auto rows = tessary::test::qr_modules(*text);
    // Stops here on an empty grid, since rows[0] is read next.
    ASSERT_GE(rows.size(), 30u);
    const auto size = rows[0].size();
    // Two module rows share a text line, so a width of 37 takes 19 lines and reads back as 38
    // rows.
    EXPECT_EQ(rows.size(), size + 1);
    const std::string light(size, '.');
    for (std::size_t i : {0uz, 1uz, 2uz, 3uz, size - 4, size - 3, size - 2, size - 1, size})
      EXPECT_EQ(rows[i], light) << "row " << i;
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(rows[i].substr(0, 4), "....") << "row " << i;
      EXPECT_EQ(rows[i].substr(size - 4), "....") << "row " << i;
    }
  }
}

TEST(TerminalQr, ColourPaintsEveryLineBlackOnWhiteAndResetsIt) {
  const auto text = terminal_qr("http://10.0.0.5:8080/", true);
  ASSERT_TRUE(text);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto line = rest.substr(0, rest.find('\n'));
    EXPECT_TRUE(line.starts_with("\x1b[30;107m")) << line;
    EXPECT_TRUE(line.ends_with("\x1b[0m")) << line;
    // The + 1 steps over the newline, so the walk relies on the last line ending in one too.
    rest.remove_prefix(line.size() + 1);
  }
}

TEST(TerminalQr, NothingForTextItCannotEncode) { EXPECT_FALSE(terminal_qr("", false)); }
