/*
 * Runs a table of addresses through the rule that decides where the updater may fetch from,
 * covering scheme, host, port, user part and fragment.
 */
#include "update_origin.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

// Scheme and host match in either letter case, and an explicit 443 equals the default port. The
// host must match as a whole: updates.example.org.evil.test begins with the permitted name and is
// still refused. Even an empty fragment, a bare "#", is refused.
TEST(UpdateOrigin, AllowsOnlyHttpsOnTheUpdateHost) {
  const UpdateOrigin origin("updates.example.org");
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.example.org/releases/a.tar.gz", true},
      {"https://updates.example.org:443/a.tar.gz", true},
      {"https://updates.example.org/a.tar.gz?token=1&x=%20", true},
      {"https://UPDATES.example.org/a", true},
      {"HTTPS://updates.example.org/a", true},
      {"http://updates.example.org/a.tar.gz", false},
      {"https://other.example.org/a.tar.gz", false},
      {"https://updates.example.org.evil.test/a", false},
      {"https://updates.example.org:8443/a.tar.gz", false},
      {"https://user@updates.example.org/a.tar.gz", false},
      {"https://:secret@updates.example.org/a.tar.gz", false},
      {"https://updates.example.org/a.tar.gz#part", false},
      {"https://updates.example.org/a.tar.gz#", false},
      {"ftp://updates.example.org/a", false},
      {"//updates.example.org/a", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin.allows(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace tessary::desktop
