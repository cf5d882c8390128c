/*
 * Renders a preview as a JSON object and a system clock time as UTC text; the two functions share
 * no state.
 */
#include "tessary/core/preview.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdio>

namespace tessary::core {

boost::json::object to_json(const Preview& preview) {
  boost::json::object out;
  // Ten keys are written either way, since without https caFingerprint is null rather than absent.
  out.reserve(10);
  out.emplace("id", preview.id);
  out.emplace("name", preview.name);
  out.emplace("path", preview.path);
  out.emplace("port", preview.port);
  boost::json::array urls;
  urls.reserve(preview.urls.size());
  for (const auto& url : preview.urls) urls.emplace_back(url);
  out.emplace("urls", std::move(urls));
  out.emplace("scope", to_string(preview.scope));
  out.emplace("startedAt", preview.started_at);
  out.emplace("live", preview.live);
  out.emplace("https", preview.https);
  if (preview.https)
    out.emplace("caFingerprint", preview.ca_fingerprint);
  else
    out.emplace("caFingerprint", nullptr);
  return out;
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(time.time_since_epoch());
  // Rounds down, not toward zero, so the remainder is never negative: half a second before 1970
  // gives second -1 and 500'000'000 ns.
  const sys_seconds secs{floor<seconds>(ns)};
  // From 0 to 999'999'999: 120'000'000 prints as .120, 120'500'000 as .120500, 1 as .000000001,
  // and 0 prints no fraction.
  const long sub = static_cast<long>((ns - secs.time_since_epoch()).count());
  const sys_days day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  // A 64-bit nanosecond count keeps the year at four digits, so the text needs at most 19 + 10
  // characters and n is its true length.
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  // The fewest of 3, 6 or 9 digits that show the sub-second part exactly.
  if (sub % 1'000'000 == 0 && sub != 0)
    n += std::snprintf(buf + n, sizeof buf - n, ".%03ld", sub / 1'000'000);
  else if (sub % 1'000 == 0 && sub != 0)
    n += std::snprintf(buf + n, sizeof buf - n, ".%06ld", sub / 1'000);
  else if (sub != 0)
    n += std::snprintf(buf + n, sizeof buf - n, ".%09ld", sub);
  std::string out(buf, static_cast<std::size_t>(n));
  // The system clock counts UTC, so the offset is a constant.
  out += "+00:00";
  return out;
}

}  // namespace tessary::core
