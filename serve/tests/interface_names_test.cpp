/*
 * Checks that addresses are matched to interface names by exact value and in the order asked, and
 * that the names are printed beside the URLs in one column.
 */
#include "interface_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessary::serve;

namespace {

Interface named(const char* address, const char* name) {
  return {boost::asio::ip::make_address_v4(address), name};
}

}  // namespace

TEST(InterfaceNames, EachAddressGetsTheInterfacesHoldingIt) {
  const std::vector<Interface> machine = {
      named("127.0.0.1", "lo"),         named("192.168.1.20", "wlan0"), named("10.0.0.50", "tun0"),
      named("172.17.0.1", "docker0"),   named("10.0.0.5", "eth0"),      named("10.0.0.5", "br0"),
      named("192.168.1.21", "wlan0:1"), named("10.0.0.5", "eth0"),
  };
  struct Case {
    const char* address;
    std::string names;
  };
  const Case cases[] = {
      {"192.168.1.20", "wlan0"},   {"127.0.0.1", "lo"},
      {"10.0.0.5", "eth0, br0"},    // one address on two interfaces, each named once
      {"10.0.0.50", "tun0"},        // not taken for 10.0.0.5
      {"192.168.1.21", "wlan0:1"},  // an alias label as the system reports it
      {"169.254.3.4", ""},          // gone since the preview started
  };
  std::vector<tessary::core::Ipv4> addresses;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    addresses.push_back(boost::asio::ip::make_address_v4(c.address));
    expected.push_back(c.names);
  }
  EXPECT_EQ(interface_names(addresses, machine), expected);
  // With no interfaces each address still gets its own empty entry, so results match addresses by
  // index.
  EXPECT_EQ(interface_names(addresses, {}), std::vector<std::string>(addresses.size()));
}

TEST(InterfaceNames, LinesPutTheNamesInOneColumn) {
  const std::vector<std::string> urls = {"http://10.0.0.5:8080/", "http://192.168.1.20:8080/",
                                         "http://169.254.3.4:8080/", "http://127.0.0.1:8080/"};
  // The longest URL has 25 characters and two spaces follow it, so the 21-character first URL gets
  // six. A URL without a name gets no trailing spaces.
  EXPECT_EQ(interface_lines(urls, {"eth0, br0", "wlan0", "", "lo"}),
            "http://10.0.0.5:8080/      eth0, br0\n"
            "http://192.168.1.20:8080/  wlan0\n"
            "http://169.254.3.4:8080/\n"
            "http://127.0.0.1:8080/     lo\n");
}
