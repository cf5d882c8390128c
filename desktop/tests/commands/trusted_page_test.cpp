#include "trusted_page.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

struct Case {
  const char* label;
  const char* address;
  bool development;
  bool trusted;
};

TEST(TrustedPage, AcceptsExactlyThePageOriginAndTheDevelopmentServerWhenAllowed) {
  const Case cases[] = {
      // The page itself, whatever its path, query or fragment.
      {"main", "tessary://localhost/index.html", false, true},
      {"main", "tessary://localhost/", false, true},
      {"main", "tessary://localhost", false, true},
      {"main", "tessary://localhost/a/b?x=1#frag", false, true},
      {"main", "tessary://localhost:/", false, true},  // an empty port is no port
      {"main", "TESSARY://localhost/", false, true},   // schemes compare without case
      // Only the window labelled exactly "main".
      {"Main", "tessary://localhost/", false, false},
      {"main ", "tessary://localhost/", false, false},
      {"settings", "tessary://localhost/", false, false},
      {"", "tessary://localhost/", false, false},
      // Credentials, ports and foreign hosts on the page scheme.
      {"main", "tessary://user@localhost/", false, false},
      {"main", "tessary://:secret@localhost/", false, false},
      {"main", "tessary://user:secret@localhost/", false, false},
      {"main", "tessary://localhost:80/", false, false},
      {"main", "tessary://localhost:4792/", false, false},
      {"main", "tessary://example.com/", false, false},
      {"main", "tessary://LOCALHOST/", false, false},
      {"main", "tessary://localhost.evil/", false, false},
      {"main", "tessary:///index.html", false, false},
      {"main", "tessary:index.html", false, false},
      // This shell has no http asset host.
      {"main", "http://localhost/", false, false},
      {"main", "https://localhost/", false, false},
      {"main", "http://127.0.0.1/", true, false},
      {"main", "http://localhost:80/", true, false},
      {"main", "https://127.0.0.1:443/", true, false},
      // The development server: only with the switch, only exactly.
      {"main", "http://127.0.0.1:4792/", false, false},
      {"main", "http://127.0.0.1:4792/", true, true},
      {"main", "http://127.0.0.1:4792/index.html?q#f", true, true},
      {"Main", "http://127.0.0.1:4792/", true, false},
      {"main", "http://127.0.0.1:4793/", true, false},
      {"main", "http://127.0.0.1:70328/", true, false},  // 70328 wraps to 4792 in 16 bits
      {"main", "https://127.0.0.1:4792/", true, false},
      {"main", "http://localhost:4792/", true, false},
      {"main", "http://user@127.0.0.1:4792/", true, false},
      {"main", "tessary://127.0.0.1:4792/", true, false},
      // Not URLs, or other kinds of page.
      {"main", "", false, false},
      {"main", "not a url", false, false},
      {"main", "/index.html", false, false},
      {"main", "about:blank", false, false},
      {"main", "file:///index.html", false, false},
      {"main", "tessary://local host/", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trusted_page(c.label, c.address, c.development), c.trusted)
        << c.label << " | " << c.address << " | development " << c.development;
}

}  // namespace
}  // namespace tessary::desktop
