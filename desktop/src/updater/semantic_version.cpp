/*
 * Turns version text into numbers and identifier lists, writes it back, and puts versions into one
 * total order. Parsing cuts from the right: build metadata at the first '+', then the pre-release
 * at the first '-', then exactly three numbers from what remains. Identifiers stay text, so
 * writing a parsed version gives back the accepted input, and the comparison decides for each pair
 * whether they are numeric.
 */
#include "semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace tessary::desktop {
namespace {

bool all_digits(std::string_view s) noexcept {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) noexcept {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Rejects an empty field, a sign and a leading zero, while "0" itself passes.
std::optional<std::uint64_t> number(std::string_view s) noexcept {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value above 18446744073709551615 does not fit and is refused rather than wrapped.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits at '.'; every identifier must be non-empty and made of [0-9A-Za-z-].
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_zero) {
  std::vector<std::string> out;
  for (;;) {
    auto dot = s.find('.');
    auto part = s.substr(0, dot);
    if (!identifier_chars(part)) return std::nullopt;
    // Only pre-releases ask for this: "1.0.0-01" is refused, "1.0.0+01" is accepted, and "0a"
    // passes in both because it is not all digits.
    if (numeric_without_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// Numeric identifiers compare by value and sort before alphanumeric ones; equal values
// written differently (build metadata allows "01") fall back to the text so that the order
// stays total.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Compares digits as text, so identifiers of any length work without overflow. With zeros
    // stripped, the longer one is larger: "10" beats "9". An all-zero identifier finds no other
    // digit, and min turns npos into the size, leaving an empty view.
    auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    if (auto c = ta.compare(tb); c != 0) return c <=> 0;
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter sorts first: alpha comes before alpha.1,
  // and an empty build list before any build metadata.
  return a.size() <=> b.size();
}

void join(std::string& out, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  // Has to come before the search for '-', because build metadata may contain hyphens: 1.0.0+a-b
  // has no pre-release. A second '+' ends up among the identifiers and fails there.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Later hyphens belong to the identifiers, so 1.0.0-rc-1 has the single identifier "rc-1".
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *fields[i] = *value;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) {
    out += '-';
    join(out, pre);
  }
  if (!build.empty()) {
    out += '+';
    join(out, build);
  }
  return out;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release is greater than any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_list(a.pre, b.pre); c != 0) return c;
  return compare_list(a.build, b.build);
}

// The result is a view into the caller's text and lives no longer than it. An upper-case "V"
// stays.
std::string_view strip_leading_v(std::string_view text) noexcept {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace tessary::desktop
