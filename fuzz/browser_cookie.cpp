// Property: the browser-mode Cookie header reader never crashes and returns exactly what a
// character-by-character reading returns: for each ";"-separated pair with an "=", whose name
// without surrounding blanks is the wanted one, the value without surrounding blanks, in order,
// each a view into the header. The input is the wanted name, a newline, then the header.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cookies.hpp"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::vector<std::string> plain_reading(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  std::string pair_name;
  std::string pair_value;
  bool in_value = false;
  auto finish = [&] {
    if (in_value && trimmed(pair_name) == name) values.push_back(trimmed(pair_value));
    pair_name.clear();
    pair_value.clear();
    in_value = false;
  };
  for (const char c : header) {
    if (c == ';') {
      finish();
    } else if (!in_value && c == '=') {
      in_value = true;
    } else {
      (in_value ? pair_value : pair_name) += c;
    }
  }
  finish();
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view name = newline == std::string_view::npos ? "t" : input.substr(0, newline);
  const std::string_view header = newline == std::string_view::npos ? input : input.substr(newline + 1);

  const auto values = tessary::serve::browser::cookie_values(header, name);
  const auto expected = plain_reading(header, name);
  FUZZ_CHECK(values.size() == expected.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    FUZZ_CHECK(values[i] == expected[i]);
    FUZZ_CHECK(values[i].empty() || (values[i].data() >= header.data() &&
                                     values[i].data() + values[i].size() <= header.data() + header.size()));
  }
  return 0;
}
