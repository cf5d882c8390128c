/*
 * Checks which IPv4 addresses a preview is offered on, the URLs made from them, and which peers
 * may connect under each scope. The selection and admission rules are tested with fixed tables,
 * while the tests that query the system assert only what does not depend on the machine's network.
 */
#include "tessary/core/addresses.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessary::core;
namespace ip = boost::asio::ip;

namespace {

std::vector<Ipv4> v4(std::initializer_list<const char*> texts) {
  std::vector<Ipv4> out;
  for (auto t : texts) out.push_back(ip::make_address_v4(t));
  return out;
}

}  // namespace

TEST(SelectAddresses, FiltersOrdersAndDedupes) {
  struct Case {
    std::vector<Ipv4> found;
    std::vector<Ipv4> expected;
  } cases[] = {
      {{}, v4({"127.0.0.1"})},
      {v4({"192.168.1.20", "10.0.0.5", "169.254.3.4", "100.70.1.1", "127.0.0.1"}),
       v4({"10.0.0.5", "192.168.1.20", "169.254.3.4", "127.0.0.1"})},
      // Numeric, not textual, order; one entry per address even when two interfaces report it.
      {v4({"10.0.0.10", "10.0.0.9", "10.0.0.10", "172.16.0.1", "10.0.0.9"}),
       v4({"10.0.0.9", "10.0.0.10", "172.16.0.1", "127.0.0.1"})},
      // Range edges: 172.16/12 ends at 172.31; 100.64/10, public and other loopbacks are out.
      {v4({"172.15.255.255", "172.16.0.0", "172.31.255.255", "172.32.0.0", "100.64.0.1", "8.8.8.8",
           "127.0.0.2", "169.253.0.1", "169.254.0.1", "192.167.1.1", "11.0.0.1"}),
       v4({"172.16.0.0", "172.31.255.255", "169.254.0.1", "127.0.0.1"})},
  };
  for (const auto& c : cases) EXPECT_EQ(select_addresses(c.found), c.expected);
}

TEST(Addresses, LocalScopeIsLoopbackOnly) {
  EXPECT_EQ(addresses(false), v4({"127.0.0.1"}));
  const auto lan = addresses(true);
  // Stops the test here on an empty result, since back() on an empty vector is undefined.
  ASSERT_FALSE(lan.empty());
  EXPECT_EQ(lan.back(), Ipv4::loopback());
}

TEST(InterfaceAddresses, TheSystemListsLoopback) {
  const auto found = interface_addresses();
  EXPECT_NE(std::ranges::find(found, Ipv4::loopback(), &InterfaceAddress::address), found.end());
}

TEST(Urls, OnePerAddressInOrder) {
  EXPECT_EQ(urls(v4({"10.0.0.5", "127.0.0.1"}), 8080),
            (std::vector<std::string>{"http://10.0.0.5:8080/", "http://127.0.0.1:8080/"}));
  EXPECT_EQ(urls(v4({"127.0.0.1"}), 65535), std::vector<std::string>{"http://127.0.0.1:65535/"});
  EXPECT_TRUE(urls({}, 80).empty());
}

TEST(Admitted, ByPeerAndScope) {
  struct Case {
    const char* peer;
    bool local;
    bool lan;
  } cases[] = {
      {"127.0.0.1", true, true},    {"127.5.6.7", true, true},          {"10.1.2.3", false, true},
      {"172.20.0.1", false, true},  {"192.168.1.20", false, true},      {"169.254.3.4", false, true},
      {"100.64.0.1", false, false}, {"100.127.255.255", false, false},  {"8.8.8.8", false, false},
      {"172.32.0.1", false, false}, {"0.0.0.0", false, false},          {"::1", false, false},
      {"fe80::1", false, false},    {"::ffff:127.0.0.1", false, false}, {"::ffff:192.168.1.2", false, false},
  };
  for (const auto& c : cases) {
    const auto peer = ip::make_address(c.peer);
    EXPECT_EQ(admitted(peer, Scope::local), c.local) << c.peer;
    EXPECT_EQ(admitted(peer, Scope::lan), c.lan) << c.peer;
  }
}
