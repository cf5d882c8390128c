/*
 * Checks the short error responses that plain builds from a status alone, and the headers
 * add_common_headers lays over them. The first test reads a fresh response, the second decorates
 * one twice and looks at count and order.
 */
#include "site/plain.hpp"

#include <gtest/gtest.h>

using namespace tessary::core;

TEST(Plain, ReasonPhraseAsPlainText) {
  // 418 and 599 stand for statuses with no phrase of their own: both get the same generic body.
  struct Case {
    unsigned status;
    std::string_view body;
  } cases[] = {
      {400, "Bad Request"},           {403, "Forbidden"},           {404, "Not Found"},
      {405, "Method Not Allowed"},    {413, "Payload Too Large"},   {414, "URI Too Long"},
      {500, "Internal Server Error"}, {503, "Service Unavailable"}, {418, "Request failed"},
      {599, "Request failed"},
  };
  for (const auto& c : cases) {
    const Response r = plain(c.status);
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(std::holds_alternative<std::string>(r.body)) << c.status;
    EXPECT_EQ(std::get<std::string>(r.body), c.body);
    ASSERT_NE(r.find("content-type"), nullptr);
    EXPECT_EQ(*r.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*r.find("content-length"), std::to_string(c.body.size()));
    // Only the passing shortage asks to be retried.
    EXPECT_EQ(r.find("retry-after") != nullptr, c.status == 503) << c.status;
  }
}

TEST(Plain, CommonHeadersReplaceEarlierValuesAndComeLast) {
  Response r = plain(404);
  r.set("cache-control", "max-age=60");
  add_common_headers(r);
  add_common_headers(r);
  // Two headers come from plain(404) and three are common. Without replacing, the early
  // cache-control and the two calls would leave 2 + 1 + 3 + 3 = 9.
  ASSERT_EQ(r.headers.size(), 5u);
  EXPECT_EQ(r.headers[2], (std::pair<std::string_view, std::string>{"cache-control", "no-store"}));
  EXPECT_EQ(r.headers[3], (std::pair<std::string_view, std::string>{"x-content-type-options", "nosniff"}));
  EXPECT_EQ(r.headers[4], (std::pair<std::string_view, std::string>{"referrer-policy", "no-referrer"}));
}
