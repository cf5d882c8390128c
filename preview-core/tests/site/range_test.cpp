/*
 * Pins how range turns a Range header and a file length into the whole file, one start and count,
 * or unsatisfiable. The tables send single values through range_of; the last test builds its own
 * headers to send two.
 */
#include "site/range.hpp"

#include <gtest/gtest.h>

using namespace tessary::core;
namespace http = boost::beast::http;

namespace {

RangeRequest range_of(std::string_view value, std::uint64_t len) {
  http::fields headers;
  headers.insert(http::field::range, value);
  return range(headers, len);
}

}  // namespace

TEST(Range, AbsentHeaderMeansWholeFile) {
  EXPECT_TRUE(std::holds_alternative<WholeFile>(range(http::fields{}, 10)));
  EXPECT_TRUE(std::holds_alternative<WholeFile>(range(http::fields{}, 0)));
}

TEST(Range, ServedRanges) {
  // The header names an inclusive last byte, ByteRange a count: 2-4 gives 3 bytes from 2. A suffix
  // of 3 on 10 bytes starts at 7. Ends past the file are cut to it, even 2^64 - 1, where adding
  // one first would wrap to 0.
  struct Case {
    std::string_view value;
    std::uint64_t len, start, count;
  } cases[] = {
      {"bytes=0-", 10, 0, 10},   {"bytes=2-4", 10, 2, 3},
      {"bytes=-3", 10, 7, 3},    {"bytes=-20", 10, 0, 10},
      {"bytes=5-100", 10, 5, 5}, {"bytes=9-9", 10, 9, 1},
      {"bytes=+2-+4", 10, 2, 3}, {"bytes=0-18446744073709551615", 10, 0, 10},
      {"bytes=0-0", 1, 0, 1},    {"bytes=00-0004", 10, 0, 5},
      {"bytes=-+3", 10, 7, 3},
  };
  for (const auto& c : cases) {
    const auto r = range_of(c.value, c.len);
    ASSERT_TRUE(std::holds_alternative<ByteRange>(r)) << c.value;
    EXPECT_EQ(std::get<ByteRange>(r), (ByteRange{c.start, c.count})) << c.value;
  }
}

TEST(Range, Unsatisfiable) {
  // Bad syntax, other units and lists of ranges end here too, not as the whole file.
  // 18446744073709551616 is 2^64, one more than std::uint64_t holds.
  struct Case {
    std::string_view value;
    std::uint64_t len;
  } cases[] = {
      {"bytes=10-", 10},
      {"bytes=4-2", 10},
      {"bytes=0-1,3-4", 10},
      {"bytes= 0-1", 10},
      {"Bytes=0-1", 10},
      {"items=0-1", 10},
      {"bytes=", 10},
      {"bytes=-", 10},
      {"bytes=-0", 10},
      {"bytes=5", 10},
      {"bytes=a-b", 10},
      {"bytes=1 -2", 10},
      {"bytes=++1-2", 10},
      {"bytes=-+", 10},
      {"bytes=+-1", 10},
      {"bytes=0--1", 10},
      {"bytes=-1-2", 10},
      {"bytes=0-", 0},
      {"bytes=-5", 0},
      {"bytes=18446744073709551616-", 10},
      {"bytes=0-1\xC3\xA9", 10},
      {"bytes", 10},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(std::holds_alternative<Unsatisfiable>(range_of(c.value, c.len))) << c.value;
}

TEST(Range, OnlyTheFirstHeaderCounts) {
  http::fields headers;
  // insert keeps both fields, where set would replace the first.
  headers.insert(http::field::range, "bytes=1-2");
  headers.insert(http::field::range, "garbage");
  EXPECT_EQ(std::get<ByteRange>(range(headers, 10)), (ByteRange{1, 2}));
}
