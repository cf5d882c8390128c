/*
 * Recovers the text of a QR code drawn with block characters in terminal output. qr_modules strips
 * the escape sequences and turns each matching line into two rows of modules; decode_terminal_qr
 * writes those rows to a temporary bitmap and has zbarimg read it. No value comes back when no
 * code is found, the file cannot be created or zbarimg fails.
 */
#include "qr_decode.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessary::test {

namespace {

// The cell's two modules, top then bottom, or nothing when `line` holds no cell at `at`.
std::optional<std::pair<bool, bool>> cell(std::string_view line, std::size_t& at) {
  static constexpr std::array<std::pair<std::string_view, std::pair<bool, bool>>, 4> cells = {{
      {" ", {false, false}},
      {"▀", {true, false}},
      {"▄", {false, true}},
      {"█", {true, true}},
  }};
  for (const auto& [glyph, halves] : cells)
    if (line.substr(at).starts_with(glyph)) {
      // The offset counts bytes, not characters: a block glyph takes three in UTF-8, a space one.
      // Without a match it stays put, which is how qr_modules notices a foreign character.
      at += glyph.size();
      return halves;
    }
  return std::nullopt;
}

std::string without_escapes(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r') continue;
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i += 2;
      while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;  // up to the final byte
      // i rests on the final byte here and the loop's ++i steps over it, so ESC[7m followed by █
      // leaves only █.
      continue;
    }
    out += line[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> qr_modules(std::string_view text) {
  std::vector<std::string> rows;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = without_escapes(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string top, bottom;
    std::size_t at = 0;
    while (at < line.size()) {
      const auto halves = cell(line, at);
      if (!halves) break;
      top += halves->first ? '#' : '.';
      bottom += halves->second ? '#' : '.';
    }
    // An empty line needs its own check, since 0 == 0 would pass as fully read.
    const bool is_qr_line = !line.empty() && at == line.size();
    if (is_qr_line) {
      rows.push_back(std::move(top));
      rows.push_back(std::move(bottom));
    } else if (!rows.empty()) {
      break;
    }
  }
  return rows;
}

std::optional<std::string> decode_terminal_qr(std::string_view text) {
  const auto rows = qr_modules(text);
  if (rows.empty()) return std::nullopt;
  // Four pixels a module: zbar wants more than one pixel per module to find the finders.
  constexpr std::size_t scale = 4;
  std::string path = (std::filesystem::temp_directory_path() / "tessary-qr-XXXXXX.pbm").string();
  // The 4 is the length of ".pbm", which stays while the X's are replaced in path itself.
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  {
    std::ofstream image(path);
    image << "P1\n" << rows[0].size() * scale << ' ' << rows.size() * scale << '\n';
    for (const auto& row : rows)
      for (std::size_t y = 0; y < scale; ++y) {
        for (const char module : row)
          for (std::size_t x = 0; x < scale; ++x) image << (module == '#' ? "1 " : "0 ");
        image << '\n';
      }
  }
  const std::string command = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null";
  std::string decoded;
  // Stays -1 when popen fails, so that case also returns nothing below.
  int status = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buf{};
    while (const auto n = std::fread(buf.data(), 1, buf.size(), pipe)) decoded.append(buf.data(), n);
    status = ::pclose(pipe);
  }
  // Removed before the status is looked at, so a failed decode leaves no file either.
  std::filesystem::remove(path);
  if (status != 0) return std::nullopt;
  if (decoded.ends_with('\n')) decoded.pop_back();
  return decoded;
}

}  // namespace tessary::test
