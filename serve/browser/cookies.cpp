/*
 * Splits a Cookie header at each ";" and each pair at its first "=", so "a=b=c" gives a the value
 * "b=c".
 */
#include "cookies.hpp"

namespace tessary::serve::browser {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  const auto first = text.find_first_not_of(blanks);
  // For blank text, substr would throw if given npos as its start.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::vector<std::string_view> cookie_values(std::string_view header, std::string_view name) {
  std::vector<std::string_view> values;
  while (!header.empty()) {
    const auto end = header.find(';');
    const std::string_view pair = header.substr(0, end);
    // Advance before judging the pair, so that continue cannot repeat it. Without a further ";",
    // end + 1 would wrap to 0 and restart the header.
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (trim(pair.substr(0, equals)) == name) values.push_back(trim(pair.substr(equals + 1)));
  }
  return values;
}

}  // namespace tessary::serve::browser
