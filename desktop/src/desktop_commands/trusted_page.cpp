#include "trusted_page.hpp"

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>

namespace tessary::desktop {

namespace urls = boost::urls;

bool trusted_page(std::string_view window_label, std::string_view address) {
  if (window_label != main_window_label) return false;
  const auto parsed = urls::parse_uri(address);
  if (!parsed) return false;
  const urls::url_view& url = *parsed;
  if (!url.encoded_user().empty() || !url.encoded_password().empty()) return false;

  // This shell has no http(s) asset host of its own, so only the page scheme can be ours.
  if (!urls::grammar::ci_is_equal(url.scheme(), page_scheme)) return false;
  // Any written port is foreign to the page; an empty one counts as none.
  const bool port = url.has_port() && !url.port().empty();
  return url.has_authority() && url.encoded_host() == page_host && !port;
}

}  // namespace tessary::desktop
