#include "site/plain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

using namespace tessary::core;

namespace {

// The reason phrase on the status line a client reads, as Beast writes it.
std::string status_line_reason(unsigned status) {
  namespace http = boost::beast::http;
  http::response<http::empty_body> response{http::int_to_status(status), 11};
  std::ostringstream out;
  out << response.base();
  const std::string head = out.str();
  const std::string line = head.substr(0, head.find("\r\n"));
  return line.substr(line.find(' ', line.find(' ') + 1) + 1);  // after "HTTP/1.1 NNN "
}

}  // namespace

// The body says what the status line says, for every status the folder server answers in
// plain text; any other status gets one general text.
TEST(Plain, ReasonPhraseAsPlainText) {
  struct Case {
    unsigned status;
    bool answered;  // one of the folder server's own
  } cases[] = {{400, true}, {403, true}, {404, true}, {405, true},  {413, true},
               {414, true}, {500, true}, {503, true}, {418, false}, {599, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const Response r = plain(c.status);
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(std::holds_alternative<std::string>(r.body));
    const auto& body = std::get<std::string>(r.body);
    if (c.answered) {
      EXPECT_EQ(body, status_line_reason(c.status));
      EXPECT_FALSE(body.empty());
    } else {
      EXPECT_EQ(body, "Request failed");
    }
    EXPECT_EQ(reason(c.status), body);
    ASSERT_NE(r.find("content-type"), nullptr);
    EXPECT_EQ(*r.find("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*r.find("content-length"), std::to_string(body.size()));
    // Only the passing shortage asks to be retried.
    EXPECT_EQ(r.find("retry-after") != nullptr, c.status == 503);
  }
  EXPECT_EQ(std::get<std::string>(plain(404).body), "Not Found");
}

// Set twice, and over a value set before: each header is there once, with its own value, and
// the answer's own headers stay.
TEST(Plain, CommonHeadersReplaceEarlierValues) {
  Response r = plain(404);
  r.set("cache-control", "max-age=60");
  add_common_headers(r);
  add_common_headers(r);
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"content-type", "text/plain; charset=utf-8"},
      {"content-length", "9"},
      {"cache-control", "no-store"},
      {"x-content-type-options", "nosniff"},
      {"referrer-policy", "no-referrer"}};
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(std::ranges::count(r.headers, name, &std::pair<std::string_view, std::string>::first), 1)
        << name;
    ASSERT_NE(r.find(name), nullptr) << name;
    EXPECT_EQ(*r.find(name), value) << name;
  }
}
