/*
 * Tables of accepted and refused input for the functions that judge a request by its text:
 * valid_host for the host header, split_target for the request target, parse_path for the path and
 * valid_name for one segment. split_target leaves the path percent-encoded, which is the form
 * parse_path takes. A refusal by parse_path carries the status: 400, 404 or 414.
 */
#include "site/request_gate.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tessary::core;
namespace http = boost::beast::http;

namespace {

// insert appends, so two values stay two host fields; the test of repeated hosts relies on that.
http::fields with_hosts(std::initializer_list<std::string_view> values) {
  http::fields headers;
  for (auto v : values) headers.insert(http::field::host, v);
  return headers;
}

}  // namespace

TEST(ValidHost, AcceptsOnlyThisPortOnAllowedHosts) {
  struct Case {
    std::string_view host;
    bool local, lan;  // accepted with lan false, with lan true
  } cases[] = {
      {"localhost:8080", true, true},       {"LocalHost:8080", true, true},
      {"127.0.0.1:8080", true, true},       {"127.5.6.7:8080", true, true},
      {"user@localhost:8080", true, true},  {"localhost:08080", true, true},
      {"192.168.1.20:8080", false, true},   {"10.1.2.3:8080", false, true},
      {"172.16.0.1:8080", false, true},     {"172.31.255.255:8080", false, true},
      {"169.254.3.4:8080", false, true},    {"172.32.0.1:8080", false, false},
      {"172.15.0.1:8080", false, false},    {"8.8.8.8:8080", false, false},
      {"0.0.0.0:8080", false, false},       {"localhost", false, false},
      {"127.0.0.1", false, false},          {"localhost:", false, false},
      {"localhost:8081", false, false},     {"localhost:73616", false, false},  // 8080 + 65536
      {"localhost.:8080", false, false},    {"example.com:8080", false, false},
      {"[::1]:8080", false, false},         {"127.0.0.01:8080", false, false},
      {"127.1:8080", false, false},         {"127.0.0.256:8080", false, false},
      {"127.0.0.1.5:8080", false, false},   {"127.0.0.1:8080:8080", false, false},
      {"127.0.0.1: 8080", false, false},    {"127.0.0.1:", false, false},
      {"0x7f.0.0.1:8080", false, false},    {"2130706433:8080", false, false},
      {"%6Cocalhost:8080", false, false},   {"local host:8080", false, false},
      {"localhost:8080/x", false, false},   {"", false, false},
      {"localhost:0000008080", true, true}, {"localhost:+8080", false, false},
      {"localhost:-8080", false, false},    {"127.0.0.1:+8080", false, false},
      {"127.000.0.1:8080", false, false},   {"127.0.0.1000:8080", false, false},
      {"127.0.+0.1:8080", false, false},    {"127.0.-0.1:8080", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_host(with_hosts({c.host}), 8080, false), c.local) << c.host;
    EXPECT_EQ(valid_host(with_hosts({c.host}), 8080, true), c.lan) << c.host << " (lan)";
  }
}

TEST(ValidHost, RefusesMissingRepeatedAndNonAsciiValues) {
  EXPECT_FALSE(valid_host(http::fields{}, 8080, true));
  // Two host fields are refused even when they agree and each would pass alone.
  EXPECT_FALSE(valid_host(with_hosts({"localhost:8080", "localhost:8080"}), 8080, true));
  EXPECT_FALSE(valid_host(with_hosts({"localhost:8080", "evil:1"}), 8080, true));
  // The literal is cut in two because c is a hex digit and would otherwise be read as part of the
  // \xB6 escape.
  EXPECT_FALSE(valid_host(with_hosts({"l\xC3\xB6"
                                      "calhost:8080"}),
                          8080, true));
  EXPECT_FALSE(valid_host(with_hosts({"localhost:8080\x7F"}), 8080, true));
}

TEST(SplitTarget, SeparatesRawPathAndQuery) {
  // An empty query differs from none: /docs? gives an empty string, /a/b no value. Fragments are
  // dropped, and an absolute URL without a path gets a slash. Targets of other forms give an empty
  // path, which parse_path refuses with 400.
  struct Case {
    std::string_view target, path;
    const char* query;  // nullptr: no query at all
  } cases[] = {
      {"/a/b", "/a/b", nullptr},
      {"/a%2Fb?x=1&y", "/a%2Fb", "x=1&y"},
      {"/docs?", "/docs", ""},
      {"//a//b?x=1", "//a//b", "x=1"},
      {"/a#frag", "/a", nullptr},
      {"/a?q#frag", "/a", "q"},
      {"http://localhost:8080", "/", nullptr},
      {"http://localhost:8080?x", "/", "x"},
      {"http://localhost:8080/docs/x?y", "/docs/x", "y"},
      {"*", "", nullptr},
      {"localhost:8080", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto parts = split_target(c.target);
    EXPECT_EQ(parts.path, c.path) << c.target;
    EXPECT_EQ(parts.query.has_value(), c.query != nullptr) << c.target;
    if (c.query && parts.query) {
      EXPECT_EQ(*parts.query, c.query) << c.target;
    }
  }
}

TEST(ParsePath, DecodesAndSplits) {
  // Decoding comes before splitting, so %2F separates like a plain slash. Empty pieces vanish, and
  // a plus stays a plus.
  struct Case {
    std::string_view path;
    Segments segments;
  } cases[] = {
      {"/", {}},
      {"//", {}},
      {"/a/b", {"a", "b"}},
      {"/a%2Fb", {"a", "b"}},
      {"/a%2fb/", {"a", "b"}},
      {"//a//b//", {"a", "b"}},
      {"/a+b", {"a+b"}},
      {"/my%20file.txt", {"my file.txt"}},
      {"/%E6%8A%A5%E5%91%8A", {"\xE6\x8A\xA5\xE5\x91\x8A"}},
      {"/\xE6\x8A\xA5", {"\xE6\x8A\xA5"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_path(c.path);
    ASSERT_TRUE(parsed) << c.path;
    EXPECT_EQ(*parsed, c.segments) << c.path;
  }
}

TEST(ParsePath, RefusesWithTheRightStatus) {
  // 400 is for a missing leading slash, a broken escape or bytes that aren't valid UTF-8, such as
  // the overlong %C0%AF. 404 is for text that decodes well but holds a name valid_name refuses. An
  // encoded leading slash counts as one, so %2Fa passes; 200 is just this table's mark for that.
  struct Case {
    std::string_view path;
    unsigned status;
  } cases[] = {
      {"", 400},           {"a/b", 400},      {"%2Fa", 200},     {"/%zz", 400},       {"/%2", 400},
      {"/%", 400},         {"/%E9", 400},     {"/%C0%AF", 400},  {"/%ED%A0%80", 400}, {"/%F4%90%80%80", 400},
      {"/%2e%2e/x", 404},  {"/..", 404},      {"/.hidden", 404}, {"/x%20", 404},      {"/x.", 404},
      {"/a%00b", 404},     {"/con.txt", 404}, {"/x~1", 404},     {"/a%5Cb", 404},     {"/a:b", 404},
      {"/ok/.git/x", 404},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_path(c.path);
    EXPECT_EQ(parsed ? 200u : parsed.error(), c.status) << c.path;
  }
}

TEST(ParsePath, LengthAndSegmentLimits) {
  // The slash and 8191 letters make 8192 bytes, the longest path accepted.
  std::string path = "/" + std::string(8191, 'a');
  EXPECT_TRUE(parse_path(path));
  EXPECT_EQ(parse_path(path + "a").error(), 414u);

  std::string segments;
  // The count has its own limit: 129 segments are refused though the path is just 258 bytes long.
  for (int i = 0; i < 128; ++i) segments += "/s";
  ASSERT_TRUE(parse_path(segments));
  EXPECT_EQ(parse_path(segments)->size(), 128u);
  EXPECT_EQ(parse_path(segments + "/s").error(), 414u);
  // Names are checked as they come, so a bad one among the first 128 decides first.
  EXPECT_EQ(parse_path("/.x" + segments + "/s").error(), 404u);
}

TEST(ValidName, Table) {
  // A tilde before a digit is refused, as in Windows short names like PROGRA~1, while a~b passes.
  // Device names match in any case against the part before the first dot: Com1.tar.gz fails, COM10
  // passes. The superscripts C2 B9, C2 B2 and C2 B3 count as digits there; C2 B4 is an accent and
  // passes. Control characters are refused up to U+009F, so U+00A0 passes.
  struct Case {
    std::string_view name;
    bool ok;
  } cases[] = {
      {"index.html", true},
      {"a", true},
      {"my file.txt", true},
      {"COM", true},
      {"COM10", true},
      {"CONSOLE", true},
      {"LPT0", true},
      {"a~b", true},
      {"~1", false},
      {"notes~1.md", false},
      {"PROGRA~1", false},
      {"a~0b", false},
      {"\xE6\x8A\xA5\xE5\x91\x8A", true},
      {"", false},
      {".", false},
      {"..", false},
      {".git", false},
      {"x ", false},
      {"x.", false},
      {"a:b", false},
      {"a\\b", false},
      {std::string_view("a\0b", 3), false},
      {"a\x1F", false},
      {"a\x7F"
       "b",
       false},
      {"a\xC2\x80"
       "b",
       false},
      {"a\xC2\x9F"
       "b",
       false},
      {"a\xC2\xA0"
       "b",
       true},
      {"con", false},
      {"CON", false},
      {"con.txt", false},
      {"Com1.tar.gz", false},
      {"lpt9", false},
      {"aux.", false},
      {"nul.x", false},
      {"PRN", false},
      {"lpt\xC2\xB3", false},
      {"COM\xC2\xB9.txt", false},
      {"com\xC2\xB2", false},
      {"com\xC2\xB4", true},
      {"xcon", true},
      {"con1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_name(c.name), c.ok) << c.name;
}
