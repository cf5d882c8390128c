/*
 * Finds the IPv4 addresses of this machine to offer, writes them as URLs and decides which peers
 * are admitted. Selection and admission share the same two range checks, so a LAN address that is
 * offered also lies in a range admitted under the LAN scope.
 */
#include "tessary/core/addresses.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace tessary::core {

namespace asio = boost::asio;

bool is_private(Ipv4 address) noexcept {
  const auto b = address.to_bytes();
  // The mask keeps the upper four bits of the second byte, so 16 to 31 pass: 20 gives 16, while 32
  // stays 32.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool is_link_local(Ipv4 address) noexcept {
  const auto b = address.to_bytes();
  return b[0] == 169 && b[1] == 254;
}

std::vector<Ipv4> select_addresses(std::vector<Ipv4> found) {
  std::erase_if(found, [](Ipv4 a) { return a.is_loopback() || !(is_private(a) || is_link_local(a)); });
  // False sorts before true, so private addresses come before link-local ones, each group in
  // numeric order. Equal addresses end up adjacent, as unique needs.
  const auto key = [](Ipv4 a) { return std::pair(is_link_local(a), a.to_uint()); };
  std::ranges::sort(found, {}, key);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  found.push_back(Ipv4::loopback());
  return found;
}

std::vector<InterfaceAddress> interface_addresses() {
  ifaddrs* list = nullptr;
  // On failure the list is empty, and addresses still returns loopback.
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    found.push_back({Ipv4(ntohl(in->sin_addr.s_addr)), it->ifa_name ? it->ifa_name : ""});
  }
  ::freeifaddrs(list);
  return found;
}

std::vector<Ipv4> addresses(bool include_lan) {
  if (!include_lan) return {Ipv4::loopback()};
  std::vector<Ipv4> found;
  for (auto& entry : interface_addresses()) found.push_back(entry.address);
  return select_addresses(std::move(found));
}

std::vector<std::string> urls(const std::vector<Ipv4>& addresses, std::uint16_t port, bool https) {
  std::array<char, 8> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), port).ptr;
  const std::string_view port_text(digits.data(), static_cast<std::size_t>(end - digits.data()));
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const auto& a : addresses) {
    // Loopback keeps plain http even when https is on.
    std::string url = https && !a.is_loopback() ? "https://" : "http://";
    url += a.to_string();
    url += ':';
    url += port_text;
    url += '/';
    out.push_back(std::move(url));
  }
  return out;
}

bool admitted(Ipv4 address, Scope scope) noexcept {
  return address.is_loopback() || (scope == Scope::lan && (is_private(address) || is_link_local(address)));
}

bool admitted(const asio::ip::address& peer, Scope scope) noexcept {
  // An IPv6 peer is refused, an IPv4-mapped one too. The check must come first, as to_v4 throws
  // for IPv6 and this function is noexcept.
  return peer.is_v4() && admitted(peer.to_v4(), scope);
}

}  // namespace tessary::core
