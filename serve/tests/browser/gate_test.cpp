/*
 * Feeds hand-made requests to the checks in front of the management page, with no socket or server
 * involved. A test describes a request as a `Head`; `run` turns it into header fields and passes
 * them to `admit` with one fixed port and token. The result is a variant: `Admitted`, with a route
 * and an argument, or a ready `Response` that refuses. The tests go through foreign callers, the
 * secret, the routes, and last the wrong methods and paths. They share nothing but the constants,
 * so their order does not matter.
 */
#include "gate.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

using namespace tessary::serve::browser;
namespace http = boost::beast::http;

namespace {

// The host and origin strings in the cases spell this port out, and so does the cookie name, so a
// change here means changing those literals too.
constexpr std::uint16_t port = 4321;
// One repeated lower-case letter makes near misses easy to build: `substr(1)` is one character
// short, `token + "c"` one too long, and 64 capitals differ in nothing but case.
const std::string token(64, 'c');
// Copies `token`, so it has to stay below it: globals of one source file are initialised from top
// to bottom.
const std::pair<std::string, std::string> own_secret{"x-tessary", token};

// The defaults form a request that passes the host and secret checks, so a case can give just a
// method and a target. A case that lists headers replaces the whole default list, and must bring
// its own host and secret if it wants them.
struct Head {
  http::verb method = http::verb::get;
  std::string target = "/api/state";
  std::vector<std::pair<std::string, std::string>> headers{{"host", "127.0.0.1:4321"}, own_secret};
};

// Fields are added with `insert`, which keeps repeated names, where `set` would replace the
// earlier value. The cases with two hosts or two secrets rely on it to reach `admit` with both.
std::variant<Admitted, tessary::core::Response> run(const Head& head) {
  http::fields fields;
  for (const auto& [name, value] : head.headers) fields.insert(name, value);
  return admit(head.method, head.target, fields, {port, token}, false);
}

// Expects a string body of the form {"error":{"code":"..."}}. Another body type, broken JSON or a
// missing key throws, which GoogleTest reports as a failure of the running test.
std::string error_code_of(const tessary::core::Response& response) {
  const auto body = boost::json::parse(std::get<std::string>(response.body));
  return std::string(body.at("error").at("code").as_string());
}

}  // namespace

// The host must match as literal text: one of two names, a colon and the port in its plain
// spelling. A leading zero (04321), capitals, a trailing blank or a missing port fail, even where
// they could be read as the same address.
TEST(ValidPageHost, OnlyOurOwnAddressAndPort) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:4321", true},   {"localhost:4321", true},     {"127.0.0.1", false},
      {"localhost", false},       {"127.0.0.1:4322", false},    {"127.0.0.1:04321", false},
      {"127.0.0.1:432", false},   {"evil.example:4321", false}, {"localhost.evil:4321", false},
      {"[::1]:4321", false},      {"127.0.0.2:4321", false},    {"LOCALHOST:4321", false},
      {"127.0.0.1:4321 ", false}, {"x127.0.0.1:4321", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_page_host(c.host, port), c.ok) << c.host;
}

// Every refusal of a foreign caller, for the API and the page alike, even with the owner's
// secret.
TEST(Admit, RefusesForeignCallers) {
  struct Case {
    const char* why;
    Head head;
  };
  const std::vector<Case> cases = {
      {"foreign host", {http::verb::get, "/api/state", {{"host", "evil.example:4321"}, own_secret}}},
      {"no host", {http::verb::get, "/api/state", {own_secret}}},
      {"two hosts",
       {http::verb::get, "/api/state", {{"host", "127.0.0.1:4321"}, {"host", "127.0.0.1:4321"}, own_secret}}},
      {"foreign origin",
       {http::verb::post,
        "/api/previews",
        {{"host", "127.0.0.1:4321"}, {"origin", "http://evil.example"}, own_secret}}},
      {"origin with another of our names",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"origin", "http://localhost:4321"}, own_secret}}},
      {"opaque origin",
       {http::verb::get, "/api/state", {{"host", "127.0.0.1:4321"}, {"origin", "null"}, own_secret}}},
      {"https origin",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"origin", "https://127.0.0.1:4321"}, own_secret}}},
  };
  for (const auto& c : cases) {
    const auto decision = run(c.head);
    // Has to be an ASSERT: it leaves the test on the wrong alternative, where the `std::get` below
    // would throw.
    ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(decision)) << c.why;
    const auto& response = std::get<tessary::core::Response>(decision);
    EXPECT_EQ(response.status, 403u) << c.why;
    EXPECT_EQ(error_code_of(response), "FORBIDDEN") << c.why;
  }
  // The page itself is refused to foreign hosts too, as plain text.
  const auto page = run({http::verb::get, "/", {{"host", "evil.example:4321"}}});
  ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(page));
  EXPECT_EQ(std::get<tessary::core::Response>(page).status, 403u);
  EXPECT_EQ(*std::get<tessary::core::Response>(page).find("content-type"), "text/plain; charset=utf-8");
}

// Any local account can send the right host and headers, and any server on 127.0.0.1 receives
// this host's cookies: the API answers only the secret itself as the "x-tessary" value, which
// only the owner's page holds. The page's files are for everyone, since a tab reads the secret
// from its own address; a wrong one there is refused. The token never comes back in an answer.
TEST(Admit, TheApiNeedsTheSecretInItsHeader) {
  // Same length as the token and different in the last character alone, so a comparison that
  // looked at the length or a prefix would accept it.
  const std::string wrong = std::string(63, 'c') + "d";
  const std::pair<std::string, std::string> host{"host", "127.0.0.1:4321"};
  const std::pair<std::string, std::string> old_cookie{"cookie", "tessary-token-4321=" + token};
  using H = std::vector<std::pair<std::string, std::string>>;
  enum Outcome { admitted, refused };
  struct Case {
    const char* why;
    Head head;
    Outcome outcome;
  };
  // For the API, the header decides and a token elsewhere counts for nothing. For the page, the
  // `token` parameter is looked at when present: absent or right passes, wrong or empty is
  // refused, even beside a valid header. "x" + `token.substr(1)` is 1 + 63 = 64 characters, so
  // that one is wrong in its first character where `wrong` is wrong in its last.
  const std::vector<Case> cases = {
      {"api", {http::verb::post, "/api/previews", H{host, own_secret}}, admitted},
      {"api of our origin",
       {http::verb::delete_, "/api/previews/p", H{host, {"origin", "http://127.0.0.1:4321"}, own_secret}},
       admitted},
      {"the secret as a cookie, with the old marker",
       {http::verb::post, "/api/previews", H{host, old_cookie, {"x-tessary", "1"}}},
       refused},
      {"the secret as a cookie, no header", {http::verb::get, "/api/state", H{host, old_cookie}}, refused},
      {"the old marker", {http::verb::get, "/api/state", H{host, {"x-tessary", "1"}}}, refused},
      {"no header", {http::verb::post, "/api/previews", H{host}}, refused},
      {"wrong value", {http::verb::delete_, "/api/previews/p", H{host, {"x-tessary", wrong}}}, refused},
      {"shorter value", {http::verb::get, "/api/state", H{host, {"x-tessary", token.substr(1)}}}, refused},
      {"longer value", {http::verb::get, "/api/state", H{host, {"x-tessary", token + "c"}}}, refused},
      {"empty value", {http::verb::get, "/api/state", H{host, {"x-tessary", ""}}}, refused},
      {"in capitals", {http::verb::get, "/api/state", H{host, {"x-tessary", std::string(64, 'C')}}}, refused},
      {"twice", {http::verb::get, "/api/state", H{host, own_secret, own_secret}}, refused},
      {"beside a wrong one",
       {http::verb::get, "/api/state", H{host, {"x-tessary", wrong}, own_secret}},
       refused},
      {"under another name", {http::verb::get, "/api/state", H{host, {"token", token}}}, refused},
      {"as a bearer",
       {http::verb::get, "/api/state", H{host, {"authorization", "Bearer " + token}}},
       refused},
      {"in an api address",
       {http::verb::get, "/api/state?token=" + token, H{host, {"x-tessary", "1"}}},
       refused},
      {"page, nothing", {http::verb::get, "/", H{host}}, admitted},
      {"page file, nothing", {http::verb::get, "/assets/index.js", H{host}}, admitted},
      {"page, the token", {http::verb::get, "/?token=" + token, H{host}}, admitted},
      {"page, the token, head", {http::verb::head, "/?token=" + token, H{host}}, admitted},
      {"page, the token after another parameter",
       {http::verb::get, "/?lang=zh&token=" + token, H{host}},
       admitted},
      {"page file, the token", {http::verb::get, "/index.html?token=" + token, H{host}}, admitted},
      {"page, a wrong token", {http::verb::get, "/?token=x" + token.substr(1), H{host}}, refused},
      {"page, a wrong token, even with the secret",
       {http::verb::get, "/?token=" + wrong, H{host, own_secret}},
       refused},
      {"page, an empty token", {http::verb::get, "/?token=", H{host}}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto decision = run(c.head);
    if (c.outcome == admitted) {
      EXPECT_TRUE(std::holds_alternative<Admitted>(decision));
      // An admitted request has no response, so the checks below apply to refusals alone.
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(decision));
    const auto& response = std::get<tessary::core::Response>(decision);
    const auto& body = std::get<std::string>(response.body);
    // Matters most where the request itself carried the token, as in the cookie and address cases:
    // the refusal must not echo it.
    EXPECT_EQ(body.find(token), std::string::npos);
    EXPECT_EQ(response.status, 403u);
    EXPECT_EQ(response.find("set-cookie"), nullptr);
    // The page shows the API's message, so both say where the address is.
    if (c.head.target.starts_with("/api")) {
      EXPECT_EQ(error_code_of(response), "FORBIDDEN");
      EXPECT_EQ(boost::json::parse(body).at("error").at("message").as_string(), no_access_text);
    } else {
      EXPECT_EQ(*response.find("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(body, no_access_text);
    }
  }
}

// The argument is the percent-decoded preview id or the page file's path, with the query cut off.
// "a%2Fb" gives "a/b", so the path is split before it is decoded; a literal "a/b" is a 404 in the
// next test. A plus sign stays a plus sign, and "/" becomes "/index.html".
TEST(Admit, RoutesOwnRequests) {
  struct Case {
    http::verb method;
    const char* target;
    Route route;
    const char* argument;
  } cases[] = {
      {http::verb::get, "/api/state", Route::state, ""},
      {http::verb::get, "/api/state?x=1", Route::state, ""},
      {http::verb::post, "/api/previews", Route::start, ""},
      {http::verb::post, "/api/pick-folder", Route::pick_folder, ""},
      {http::verb::delete_, "/api/previews/preview-1", Route::stop, "preview-1"},
      {http::verb::delete_, "/api/previews/a%2Fb", Route::stop, "a/b"},
      {http::verb::delete_, "/api/previews/%E9%A2%84+", Route::stop, "\xE9\xA2\x84+"},
      {http::verb::get, "/", Route::page, "/index.html"},
      {http::verb::head, "/index.html", Route::page, "/index.html"},
      {http::verb::get, "/icon.svg", Route::page, "/icon.svg"},
      {http::verb::get, "/assets/index-1a2b.js?v=1", Route::page, "/assets/index-1a2b.js"},
  };
  for (const auto& c : cases) {
    Head head{c.method, c.target, {{"host", "localhost:4321"}, {"origin", "http://localhost:4321"}}};
    // Page targets go without the secret, so these cases also show that the page's routes do not
    // ask for it.
    if (std::string_view(c.target).starts_with("/api")) head.headers.push_back(own_secret);
    const auto decision = run(head);
    ASSERT_TRUE(std::holds_alternative<Admitted>(decision)) << c.target;
    EXPECT_EQ(std::get<Admitted>(decision).route, c.route) << c.target;
    EXPECT_EQ(std::get<Admitted>(decision).argument, c.argument) << c.target;
  }
}

// The default headers of `Head` pass the gate, so the status comes from the method and path alone.
// A known path with a wrong method gets 405 and names the allowed ones; an empty id or an unknown
// path gets 404; a broken escape, an absolute URL or "*" gets 400.
TEST(Admit, AnswersWrongMethodsAndUnknownPaths) {
  struct Case {
    http::verb method;
    const char* target;
    unsigned status;
    const char* allow;
  } cases[] = {
      {http::verb::post, "/api/state", 405, "GET"},
      {http::verb::get, "/api/previews", 405, "POST"},
      {http::verb::delete_, "/api/previews", 405, "POST"},
      {http::verb::get, "/api/pick-folder", 405, "POST"},
      {http::verb::get, "/api/previews/preview-1", 405, "DELETE"},
      {http::verb::put, "/index.html", 405, "GET, HEAD"},
      {http::verb::post, "/", 405, "GET, HEAD"},
      {http::verb::delete_, "/api/previews/", 404, nullptr},
      {http::verb::delete_, "/api/previews/a/b", 404, nullptr},
      {http::verb::delete_, "/api/previews/%zz", 400, nullptr},
      {http::verb::get, "/api/list", 404, nullptr},
      {http::verb::get, "/api", 404, nullptr},
      {http::verb::get, "/favicon.ico", 404, nullptr},
      {http::verb::get, "http://127.0.0.1:4321/", 400, nullptr},
      {http::verb::get, "*", 400, nullptr},
  };
  for (const auto& c : cases) {
    const auto decision = run({c.method, c.target});
    ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(decision)) << c.target;
    const auto& response = std::get<tessary::core::Response>(decision);
    EXPECT_EQ(response.status, c.status) << c.target;
    // Null marks the cases that are not a 405, whose `allow` header is left unchecked.
    if (c.allow) {
      EXPECT_EQ(*response.find("allow"), c.allow) << c.target;
    }
  }
}
