#include "interface_names.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>

namespace tessary::serve {

std::vector<Interface> list_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<Interface> found;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    found.push_back({Ipv4(ntohl(in->sin_addr.s_addr)), it->ifa_name});
  }
  ::freeifaddrs(list);
  return found;
}

std::vector<std::string> interface_names(const std::vector<std::string>& urls,
                                         const std::vector<Interface>& interfaces) {
  std::vector<std::string> out;
  out.reserve(urls.size());
  for (const auto& url : urls) {
    const auto address = url_address(url);
    std::vector<std::string_view> names;
    for (const auto& i : interfaces)
      if (address && i.address == *address && std::ranges::find(names, i.name) == names.end())
        names.push_back(i.name);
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
      out.append(width - urls[i].size() + 2, ' ');
      out += names[i];
    }
    out += '\n';
  }
  return out;
}

}  // namespace tessary::serve
