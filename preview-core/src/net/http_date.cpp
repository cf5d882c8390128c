/*
 * Formats a time as a fixed-layout GMT date and keeps the text of the current second per thread,
 * so repeated calls within a second only read the clock and compare.
 */
#include "net/http_date.hpp"

#include <cstdio>

namespace tessary::core {

std::string http_date(std::time_t when) {
  // Fixed English names: strftime would follow whatever locale the process runs in.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  ::gmtime_r(&when, &tm);
  char buf[40];
  const int n =
      std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                    months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string_view http_date_now() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    cached = http_date(now);
    cached_second = now;
  }
  // The view points into this thread's cache, which a later call on the same thread overwrites
  // once the second has changed.
  return cached;
}

}  // namespace tessary::core
