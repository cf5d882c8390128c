#include "preview_urls.hpp"

#include <gtest/gtest.h>

using namespace tessary::serve;

TEST(PreviewUrls, AddressOfAUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://192.168.1.20:8080/", "192.168.1.20"},
      {"http://127.0.0.1:1/", "127.0.0.1"},
      {"https://10.0.0.5:8080/", ""},
      {"http://10.0.0.5/", ""},
      {"http://10.0.0:8080/", ""},
      {"http://localhost:8080/", ""},
      {"http://[::1]:8080/", ""},
      {"", ""},
  };
  for (const auto& [url, address] : cases) {
    const auto found = url_address(url);
    EXPECT_EQ(found ? found->to_string() : "", address) << url;
  }
}

TEST(PreviewUrls, FirstLanUrlIsTheFirstPrivateOrLinkLocalOne) {
  using Urls = std::vector<std::string>;
  const std::pair<Urls, std::string> cases[] = {
      {{"http://10.0.0.5:80/", "http://192.168.1.20:80/", "http://127.0.0.1:80/"}, "http://10.0.0.5:80/"},
      {{"http://169.254.3.4:80/", "http://127.0.0.1:80/"}, "http://169.254.3.4:80/"},
      {{"http://100.70.1.1:80/", "http://172.16.0.1:80/"}, "http://172.16.0.1:80/"},
      {{"http://127.0.0.1:80/"}, ""},
      {{}, ""},
  };
  for (const auto& [urls, first] : cases) EXPECT_EQ(first_lan_url(urls).value_or(""), first) << urls.size();
}
