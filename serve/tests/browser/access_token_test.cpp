/*
 * Checks the form and freshness of generated tokens, and that the secret comparison accepts
 * nothing but an exact match.
 */
#include "access_token.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tessary::serve::browser;

TEST(AccessToken, IsSixtyFourHexDigitsAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const auto token = make_access_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 16u);
}

// The wrong values differ in the first digit, in the last, by one digit missing or added, or have
// the right length but hold only NUL bytes.
TEST(AccessToken, SameSecretOnlyForTheWholeSecret) {
  const std::string secret = "0123456789abcdef";
  struct Case {
    std::string given;
    bool same;
  } cases[] = {
      {secret, true},
      {"1123456789abcdef", false},
      {"0123456789abcdee", false},
      {secret.substr(0, 15), false},
      {secret + "0", false},
      {"", false},
      {std::string(16, '\0'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_secret(c.given, secret), c.same) << c.given;
  EXPECT_FALSE(same_secret("", "x"));
}
