#include "desktop_entry.hpp"

#include <glib.h>

namespace tessary::desktop {
namespace {

// Characters that make the desktop-entry format demand a quoted argument (tab and line feed
// too, but control characters never get this far).
bool reserved(char c) { return std::string_view(" \"'\\><~|&;$*?#()`").find(c) != std::string_view::npos; }

bool writable(std::string_view path) {
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '%') return false;
  }
  return g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr);
}

// The string-value escape that applies to every key: a backslash is written twice.
std::string escape_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// What follows the program in an Exec line of our own template: " %F" or nothing.
std::string_view exec_arguments(std::string_view line) {
  auto value = line.substr(line.find('=') + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (value.starts_with(' ')) value.remove_prefix(1);
  const auto space = value.find(' ');
  return space == std::string_view::npos ? std::string_view{} : value.substr(space);
}

std::string_view key_of(std::string_view line) {
  auto equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  auto key = line.substr(0, equals);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return key;
}

}  // namespace

std::optional<std::string> exec_value(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (!writable(path)) return std::nullopt;
  bool needs_quotes = false;
  for (char c : path) needs_quotes = needs_quotes || reserved(c);
  if (!needs_quotes) return escape_string(path);
  // Inside the quotes these four take a backslash; the string escape then doubles it.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return escape_string(quoted + "\"");
}

std::optional<std::string> entry_for(std::string_view entry, const std::filesystem::path& executable) {
  auto exec = exec_value(executable);
  if (!exec) return std::nullopt;
  std::string out;
  bool in_main_group = false;
  bool replaced = false;
  while (!entry.empty()) {
    auto end = entry.find('\n');
    auto line = entry.substr(0, end == std::string_view::npos ? entry.size() : end + 1);
    entry.remove_prefix(line.size());
    if (line.starts_with('[')) in_main_group = line.starts_with("[Desktop Entry]");
    auto key = in_main_group ? key_of(line) : std::string_view{};
    if (key == "TryExec") continue;
    if (key == "Exec" && !replaced) {
      out += "Exec=" + *exec + std::string(exec_arguments(line)) +
             "\nTryExec=" + escape_string(executable.native()) + "\n";
      replaced = true;
    } else if (key != "Exec") {
      out += line;
    }
  }
  if (!replaced) return std::nullopt;
  return out;
}

}  // namespace tessary::desktop
