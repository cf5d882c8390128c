#include "rfc3339.hpp"

namespace tessary::desktop {
namespace {

// Reads exactly n digits at pos.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  // date-fullyear "-" date-month "-" date-mday "T" time-hour ":" time-minute ":" time-second
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  year_month_day date{std::chrono::year{*year}, std::chrono::month(*month), std::chrono::day(*day)};
  // A leap second (60) is allowed by the grammar; it is read as the next second.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  nanoseconds fraction{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = 100'000'000, value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      value += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    fraction = nanoseconds{value};
  }
  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours{*oh} + minutes{*om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Seconds first: the nanosecond clock only spans the years 1678 to 2262, and RFC 3339 allows
  // 0000 to 9999. Instants beyond its ends are clamped to them instead of overflowing.
  const sys_seconds whole = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} - offset;
  using Instant = sys_time<nanoseconds>;
  constexpr auto limit = duration_cast<seconds>(Instant::duration::max()) - seconds{1};
  if (whole.time_since_epoch() > limit) return Instant::max();
  if (whole.time_since_epoch() < -limit) return Instant::min();
  return Instant{whole.time_since_epoch()} + fraction;
}

}  // namespace tessary::desktop
