// The addresses and URLs a preview is offered on, and which peers may connect.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tessary/core/scope.hpp"

namespace tessary::core {

using Ipv4 = boost::asio::ip::address_v4;

bool is_private(Ipv4 address) noexcept;     // 10/8, 172.16/12, 192.168/16
bool is_link_local(Ipv4 address) noexcept;  // 169.254/16

// One IPv4 address of a network interface; the name as the system reports it, alias labels
// ("eth0:1") included.
struct InterfaceAddress {
  Ipv4 address;
  std::string name;
};
// Every IPv4 address of every interface, in the system's order; empty when it cannot tell.
// Blocks: call it on the blocking pool (or from a program's own thread).
std::vector<InterfaceAddress> interface_addresses();

// The pure core of `addresses`: private then link-local addresses, each once in ascending
// order, then 127.0.0.1. Everything else (IPv6 is not even representable here) is left out.
std::vector<Ipv4> select_addresses(std::vector<Ipv4> found);
// [127.0.0.1] without `include_lan`; otherwise the interfaces' addresses through
// `select_addresses`. Blocks: call it on the blocking pool.
std::vector<Ipv4> addresses(bool include_lan);
// "http://A.B.C.D:PORT/" for every address, in order; with `https`, "https://" for every address
// but loopback's.
std::vector<std::string> urls(const std::vector<Ipv4>& addresses, std::uint16_t port, bool https = false);

// Whether a peer may be served: loopback always, private and link-local for `lan`, IPv6 never.
// The same rule decides which addresses a host header may name.
bool admitted(Ipv4 address, Scope scope) noexcept;
bool admitted(const boost::asio::ip::address& peer, Scope scope) noexcept;

}  // namespace tessary::core
