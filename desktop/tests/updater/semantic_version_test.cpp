/*
 * Checks the parsing, printing and ordering of SemanticVersion, and the helper that removes a
 * leading "v". Parsing is strict and takes no "v", so callers strip it first. Ordering goes
 * further than SemVer precedence by also ranking build metadata, which lets a rebuild of one
 * version count as newer.
 */
#include "semantic_version.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

TEST(SemanticVersion, ParsesOnlyTheStrictGrammar) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Leading zeros are refused in the three numbers and in numeric pre-release parts, but allowed
  // in build metadata, as in "build.01". The last row has a 20-digit number, which is too large
  // for 64 bits and must fail rather than wrap.
  const Case cases[] = {
      {"1.2.3", true},
      {"0.0.0", true},
      {"1.2.3-alpha.1", true},
      {"1.2.3+build.01", true},
      {"1.2.3-rc.1+exp.sha", true},
      {"1.2.3-0-x.a-b", true},
      {"1.2", false},
      {"1.2.3.4", false},
      {"01.2.3", false},
      {"1.2.3-01", false},
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-a..b", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3_x", false},
      {"", false},
      {"1.2.99999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SemanticVersion::parse(c.text).has_value(), c.valid) << c.text;
}

TEST(SemanticVersion, NormalizedTextRoundTrips) {
  for (const char* text : {"1.2.3", "10.20.30-rc.1.x", "1.0.0+20260101.sha-1", "0.1.2-a+b"}) {
    EXPECT_EQ(SemanticVersion::parse(text)->text(), text);
  }
}

// Numeric parts compare as numbers, so 1.0.0-2 is below 1.0.0-10, and they rank below words. A
// pre-release is below its release, which in turn is below the same version with build metadata.
// Metadata follows the same pattern: +2, +10, +10.a, +a.
TEST(SemanticVersion, OrdersByPrecedenceThenBuildMetadata) {
  // Each version is lower than the next one.
  const char* ascending[] = {
      "0.9.9",      "1.0.0-1",    "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.b",
      "1.0.0-beta", "1.0.0-rc.1", "1.0.0",   "1.0.0+1",  "1.0.0+2",     "1.0.0+10",      "1.0.0+10.a",
      "1.0.0+a",    "1.0.1",      "1.2.0",   "2.0.0",    "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = *SemanticVersion::parse(ascending[i]);
    auto higher = *SemanticVersion::parse(ascending[i + 1]);
    EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(higher, lower);
  }
  EXPECT_EQ(*SemanticVersion::parse("1.0.0+7"), *SemanticVersion::parse("1.0.0+7"));
  // Leading zeros in metadata are significant: +7 and +07 are different versions, which keeps
  // equality in step with the printed text.
  EXPECT_NE(*SemanticVersion::parse("1.0.0+7"), *SemanticVersion::parse("1.0.0+07"));
}

TEST(SemanticVersion, StripsEveryLeadingV) {
  EXPECT_EQ(strip_leading_v("vv1.2.3"), "1.2.3");
  EXPECT_EQ(strip_leading_v("1.2.3"), "1.2.3");
  // Only the lowercase letter is removed.
  EXPECT_EQ(strip_leading_v("V1.2.3"), "V1.2.3");
}

}  // namespace
}  // namespace tessary::desktop
