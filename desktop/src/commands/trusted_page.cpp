#include "trusted_page.hpp"

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <optional>

namespace tessary::desktop {
namespace {

namespace urls = boost::urls;

// The explicit port, or nothing when none is written (an empty port counts as none) or when
// it is the scheme's default.
std::optional<std::uint16_t> explicit_port(const urls::url_view& url) {
  if (!url.has_port() || url.port().empty()) return std::nullopt;
  const std::uint16_t port = url.port_number();
  const auto id = url.scheme_id();
  if ((id == urls::scheme::http && port == 80) || (id == urls::scheme::https && port == 443))
    return std::nullopt;
  return port;
}

}  // namespace

bool trusted_page(std::string_view window_label, std::string_view address, bool allow_development) {
  if (window_label != "main") return false;
  const auto parsed = urls::parse_uri(address);
  if (!parsed) return false;
  const urls::url_view& url = *parsed;
  if (!url.encoded_user().empty() || !url.encoded_password().empty()) return false;

  const bool has_host = url.has_authority() && !url.encoded_host().empty();
  const std::optional<std::uint16_t> port = explicit_port(url);

  if (urls::grammar::ci_is_equal(url.scheme(), page_scheme))
    return has_host && url.encoded_host() == page_host && !port;
  // This shell has no reserved http(s) asset host, so an address without a port is never ours.
  if (!port) return false;
  // A port that does not fit 16 bits reads as 0 and matches nothing.
  return allow_development && url.scheme_id() == urls::scheme::http && has_host &&
         url.encoded_host() == development_host && *port == development_port;
}

}  // namespace tessary::desktop
