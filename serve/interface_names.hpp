// Which network interface holds each of a preview's addresses, so that the user can tell the
// Wi-Fi address from the one of a VPN or a container bridge.
#pragma once

#include <string>
#include <vector>

#include "preview_urls.hpp"

namespace tessary::serve {

struct Interface {
  Ipv4 address;
  std::string name;  // as the system reports it, alias labels ("eth0:1") included
};

// Every IPv4 address of every interface, in the system's order; empty when it cannot tell.
std::vector<Interface> list_interfaces();

// For each URL, the names of the interfaces that hold its address, each once, in the order of
// `interfaces`, joined by ", "; empty when none does (or the URL names no IPv4 address).
std::vector<std::string> interface_names(const std::vector<std::string>& urls,
                                         const std::vector<Interface>& interfaces);

// One line per URL: the URL, then its names in a column after the longest URL; a URL without
// a name stands alone.
std::string interface_lines(const std::vector<std::string>& urls, const std::vector<std::string>& names);

}  // namespace tessary::serve
