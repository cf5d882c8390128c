// Reading a preview's URLs back: the address each one names, and the one to offer a phone.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::serve {

using Ipv4 = boost::asio::ip::address_v4;

// The host address of "http://A.B.C.D:PORT/"; nothing for any other text.
std::optional<Ipv4> url_address(std::string_view url);

// The first URL whose address is on the local network (private or link-local): the one a
// phone on the same network can open. Nothing when the preview has none.
std::optional<std::string> first_lan_url(const std::vector<std::string>& urls);

}  // namespace tessary::serve
