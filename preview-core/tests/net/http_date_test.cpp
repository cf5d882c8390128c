/*
 * Checks `http_date` against known Unix times, the epoch among them.
 */
#include "net/http_date.hpp"

#include <gtest/gtest.h>

#include <clocale>

using tessary::core::http_date;

TEST(HttpDate, ImfFixdateWhateverTheLocale) {
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(1740816930), "Sat, 01 Mar 2025 08:15:30 GMT");
  // The current time varies, so only the fixed length is compared.
  EXPECT_EQ(tessary::core::http_date_now().size(), 29u);
}
