/*
 * Pins down how cookie values are picked out of a header: names match exactly and by case, blanks
 * around name and value are dropped, quotes are kept, and repeated names give all their values in
 * order.
 */
#include "cookies.hpp"

#include <gtest/gtest.h>

#include <string>

using tessary::serve::browser::cookie_values;

TEST(CookieValues, ReadsEveryPairOfTheName) {
  struct Case {
    std::string header;
    std::vector<std::string_view> values;
  } cases[] = {
      {"t=1", {"1"}},
      {"a=0; t=1; b=2", {"1"}},
      {" \tt = 1 \t;b=2", {"1"}},
      {"t=1; t=2", {"1", "2"}},
      {"t=a=b", {"a=b"}},
      {"t=", {""}},
      {"t=\"1\"", {"\"1\""}},
      {"", {}},
      {";;; ;", {}},
      {"t", {}},
      {"t;t=1;", {"1"}},
      {"=1", {}},
      {"T=1; tt=1; at=1; t 1=1", {}},
      {std::string("t=1\0; t=2", 9), {std::string_view("1\0", 2), "2"}},
  };
  // The values compared are views, so the header stays in `cases` while they are read.
  for (const auto& c : cases) EXPECT_EQ(cookie_values(c.header, "t"), c.values) << c.header;
}

// The largest header a request can carry, made of nothing but separators or of one name.
TEST(CookieValues, HugeHeadersStayLinear) {
  const std::string separators(32768, ';');
  EXPECT_TRUE(cookie_values(separators, "t").empty());
  std::string pairs;
  while (pairs.size() < 32768) pairs += "t=1;";
  // Each "t=1;" is four bytes, so 32768 bytes hold 8192 pairs.
  EXPECT_EQ(cookie_values(pairs, "t").size(), pairs.size() / 4);
  const std::string one_value = "t=" + std::string(32768, 'x');
  // Stops the test here if the count is wrong, since the next line indexes the first value.
  ASSERT_EQ(cookie_values(one_value, "t").size(), 1u);
  EXPECT_EQ(cookie_values(one_value, "t")[0].size(), 32768u);
}
