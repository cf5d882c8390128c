/*
 * Matches addresses to interface names and lays them out beside their URLs; the two steps are tied
 * only by index, so `names` must keep the order of `urls`.
 */
#include "interface_names.hpp"

#include <algorithm>

namespace tessary::serve {

std::vector<std::string> interface_names(const std::vector<core::Ipv4>& addresses,
                                         const std::vector<Interface>& interfaces) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const auto& address : addresses) {
    // These views borrow from `interfaces`, which outlives them.
    std::vector<std::string_view> names;
    for (const auto& i : interfaces)
      if (i.address == address && std::ranges::find(names, i.name) == names.end()) names.push_back(i.name);
    std::string joined;
    for (const auto name : names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    out.push_back(std::move(joined));
  }
  return out;
}

std::string interface_lines(const std::vector<std::string>& urls, const std::vector<std::string>& names) {
  std::size_t width = 0;
  for (const auto& url : urls) width = std::max(width, url.size());
  std::string out;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    out += urls[i];
    if (i < names.size() && !names[i].empty()) {
      // Pads to the longest URL plus two: with a width of 24, a URL of 20 bytes gets 6 spaces.
      out.append(width - urls[i].size() + 2, ' ');
      out += names[i];
    }
    out += '\n';
  }
  return out;
}

}  // namespace tessary::serve
