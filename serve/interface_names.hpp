// Which network interface holds each of a preview's addresses, so that the user can tell the
// Wi-Fi address from the one of a VPN or a container bridge.
#pragma once

#include <string>
#include <vector>

#include "tessary/core/addresses.hpp"

namespace tessary::serve {

// The system's list comes from core::interface_addresses.
using Interface = core::InterfaceAddress;

// For each address, the names of the interfaces that hold it, each once, in the order of
// `interfaces`, joined by ", "; empty when none does.
std::vector<std::string> interface_names(const std::vector<core::Ipv4>& addresses,
                                         const std::vector<Interface>& interfaces);

// One line per URL: the URL, then its names in a column after the longest URL; a URL without
// a name stands alone.
std::string interface_lines(const std::vector<std::string>& urls, const std::vector<std::string>& names);

}  // namespace tessary::serve
