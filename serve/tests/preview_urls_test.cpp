/*
 * Checks which of a preview's URLs is picked for the local network, and that none is picked when
 * only loopback or nothing is there.
 */
#include "preview_urls.hpp"

#include <gtest/gtest.h>

using namespace tessary::serve;

TEST(PreviewUrls, FirstLanUrlIsTheFirstPrivateOrLinkLocalOne) {
  using Addresses = std::vector<const char*>;
  const std::pair<Addresses, std::string> cases[] = {
      {{"10.0.0.5", "192.168.1.20", "127.0.0.1"}, "http://10.0.0.5:80/"},
      {{"169.254.3.4", "127.0.0.1"}, "http://169.254.3.4:80/"},
      {{"100.70.1.1", "172.16.0.1"}, "http://172.16.0.1:80/"},
      {{"127.0.0.1"}, ""},
      {{}, ""},
  };
  for (const auto& [addresses, first] : cases) {
    tessary::core::Preview preview;
    for (const char* address : addresses) {
      preview.addresses.push_back(boost::asio::ip::make_address_v4(address));
      preview.urls.push_back(std::string("http://") + address + ":80/");
    }
    // An absent result is compared as an empty string.
    EXPECT_EQ(first_lan_url(preview).value_or(""), first) << addresses.size();
  }
}
