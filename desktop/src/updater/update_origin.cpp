#include "update_origin.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>

namespace tessary::desktop {
namespace {

bool same_host(std::string_view a, std::string_view b) {
  // Host names are case-insensitive; URL readers lower-case them.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

bool UpdateOrigin::allows(std::string_view text) const {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return false;
  const auto& url = *parsed;
  if (!url.encoded_user().empty() || url.has_password() || url.has_fragment()) return false;
  if (url.scheme_id() != boost::urls::scheme::https || !same_host(url.encoded_host(), host_)) return false;
  // "host:" with an empty port means the default one.
  return !url.has_port() || url.port().empty() || url.port_number() == 443;
}

}  // namespace tessary::desktop
