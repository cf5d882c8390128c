#include "trusted_page.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

struct Case {
  const char* label;
  const char* address;
  bool trusted;
};

TEST(TrustedPage, AcceptsExactlyThePageOrigin) {
  const Case cases[] = {
      // The page itself, whatever its path, query or fragment.
      {"main", "tessary://localhost/index.html", true},
      {"main", "tessary://localhost/", true},
      {"main", "tessary://localhost", true},
      {"main", "tessary://localhost/a/b?x=1#frag", true},
      {"main", "tessary://localhost:/", true},  // an empty port is no port
      {"main", "TESSARY://localhost/", true},   // schemes compare without case
      // Only the window labelled exactly "main".
      {"Main", "tessary://localhost/", false},
      {"main ", "tessary://localhost/", false},
      {"settings", "tessary://localhost/", false},
      {"", "tessary://localhost/", false},
      // Credentials, ports and foreign hosts on the page scheme.
      {"main", "tessary://user@localhost/", false},
      {"main", "tessary://:secret@localhost/", false},
      {"main", "tessary://user:secret@localhost/", false},
      {"main", "tessary://localhost:80/", false},
      {"main", "tessary://localhost:4792/", false},
      {"main", "tessary://example.com/", false},
      {"main", "tessary://LOCALHOST/", false},
      {"main", "tessary://localhost.evil/", false},
      {"main", "tessary:///index.html", false},
      {"main", "tessary:index.html", false},
      // This shell has no http asset host.
      {"main", "http://localhost/", false},
      {"main", "https://localhost/", false},
      {"main", "http://127.0.0.1/", false},
      {"main", "http://localhost:80/", false},
      {"main", "https://127.0.0.1:443/", false},
      // Nor a development page server on loopback, in any spelling.
      {"main", "http://127.0.0.1:4792/", false},
      {"main", "http://127.0.0.1:4792/index.html?q#f", false},
      {"Main", "http://127.0.0.1:4792/", false},
      {"main", "http://127.0.0.1:4793/", false},
      {"main", "http://127.0.0.1:70328/", false},  // 70328 wraps to 4792 in 16 bits
      {"main", "https://127.0.0.1:4792/", false},
      {"main", "http://localhost:4792/", false},
      {"main", "http://user@127.0.0.1:4792/", false},
      {"main", "tessary://127.0.0.1:4792/", false},
      // Not URLs, or other kinds of page.
      {"main", "", false},
      {"main", "not a url", false},
      {"main", "/index.html", false},
      {"main", "about:blank", false},
      {"main", "file:///index.html", false},
      {"main", "tessary://local host/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trusted_page(c.label, c.address), c.trusted) << c.label << " | " << c.address;
}

}  // namespace
}  // namespace tessary::desktop
