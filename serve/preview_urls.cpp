#include "preview_urls.hpp"

#include <boost/asio/ip/address.hpp>

#include "tessary/core/addresses.hpp"

namespace tessary::serve {

std::optional<Ipv4> url_address(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address_v4(std::string(url.substr(0, colon)), ec);
  if (ec) return std::nullopt;
  return address;
}

std::optional<std::string> first_lan_url(const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    const auto address = url_address(url);
    if (address && (core::is_private(*address) || core::is_link_local(*address))) return url;
  }
  return std::nullopt;
}

}  // namespace tessary::serve
