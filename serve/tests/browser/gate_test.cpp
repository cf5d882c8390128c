/*
 * Table tests for admit and valid_page_host, run without a socket. Each request is described by a
 * Head, and run turns it into Beast fields and hands it to admit with one fixed port and token.
 * What comes back is a variant: Admitted with a route and argument, or a finished Response to send
 * instead. The tests therefore assert which alternative is held before they look inside it, since
 * std::get throws on the wrong one.
 */
#include "gate.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

using namespace tessary::serve::browser;
namespace http = boost::beast::http;

namespace {

constexpr std::uint16_t port = 4321;
const std::string token(64, 'c');
const std::pair<std::string, std::string> own_cookie{"cookie", "tessary-token-4321=" + token};

// The defaults form a request that admit lets through, so a test can override just what it is
// about. Giving only a method and target, as in run({c.method, c.target}), keeps the good host,
// cookie and marker.
struct Head {
  http::verb method = http::verb::get;
  std::string target = "/api/state";
  std::vector<std::pair<std::string, std::string>> headers{
      {"host", "127.0.0.1:4321"}, own_cookie, {"x-tessary", "1"}};
};

std::variant<Admitted, tessary::core::Response> run(const Head& head) {
  http::fields fields;
  // insert keeps a repeated name as a second field where set would replace the first. The rows
  // with two hosts, two markers or two cookie headers depend on that.
  for (const auto& [name, value] : head.headers) fields.insert(name, value);
  return admit(head.method, head.target, fields, {port, token}, false);
}

// Takes the code out of a body shaped like {"error":{"code":"FORBIDDEN"}}. A body that is not a
// string, not JSON or lacks one of the keys throws, which fails the calling test.
std::string error_code_of(const tessary::core::Response& response) {
  const auto body = boost::json::parse(std::get<std::string>(response.body));
  return std::string(body.at("error").at("code").as_string());
}

}  // namespace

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
// cookie.
TEST(Admit, RefusesForeignCallers) {
  struct Case {
    const char* why;
    Head head;
  };
  const std::vector<Case> cases = {
      {"foreign host",
       {http::verb::get, "/api/state", {{"host", "evil.example:4321"}, {"x-tessary", "1"}, own_cookie}}},
      {"no host", {http::verb::get, "/api/state", {{"x-tessary", "1"}, own_cookie}}},
      {"two hosts",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"host", "127.0.0.1:4321"}, {"x-tessary", "1"}, own_cookie}}},
      {"foreign origin",
       {http::verb::post,
        "/api/previews",
        {{"host", "127.0.0.1:4321"}, {"origin", "http://evil.example"}, {"x-tessary", "1"}, own_cookie}}},
      {"origin with another of our names",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"origin", "http://localhost:4321"}, {"x-tessary", "1"}, own_cookie}}},
      {"opaque origin",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"origin", "null"}, {"x-tessary", "1"}, own_cookie}}},
      {"https origin",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"origin", "https://127.0.0.1:4321"}, {"x-tessary", "1"}, own_cookie}}},
      {"no marker", {http::verb::post, "/api/previews", {{"host", "127.0.0.1:4321"}, own_cookie}}},
      {"wrong marker",
       {http::verb::post, "/api/previews", {{"host", "127.0.0.1:4321"}, own_cookie, {"x-tessary", "true"}}}},
      {"two markers",
       {http::verb::post,
        "/api/previews",
        {{"host", "127.0.0.1:4321"}, own_cookie, {"x-tessary", "1"}, {"x-tessary", "1"}}}},
  };
  for (const auto& c : cases) {
    const auto decision = run(c.head);
    ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(decision)) << c.why;
    const auto& response = std::get<tessary::core::Response>(decision);
    EXPECT_EQ(response.status, 403u) << c.why;
    EXPECT_EQ(error_code_of(response), "FORBIDDEN") << c.why;
  }
  // The page itself is refused to foreign hosts too, as plain text.
  const auto page = run({http::verb::get, "/", {{"host", "evil.example:4321"}, own_cookie}});
  ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(page));
  EXPECT_EQ(std::get<tessary::core::Response>(page).status, 403u);
  EXPECT_EQ(*std::get<tessary::core::Response>(page).find("content-type"), "text/plain; charset=utf-8");
}

// Any local account can send the right host and header: the page and the API answer only the
// browser that has the cookie, which only the printed address gives. The token itself never
// comes back in a body.
TEST(Admit, NeedsTheCookieThatThePrintedAddressGives) {
  const std::string ours = "tessary-token-4321=" + token;
  // Same length as the right value and different in the last character alone, so a comparison that
  // stops early or looks just at the length would let it in.
  const std::string wrong = "tessary-token-4321=" + std::string(63, 'c') + "d";
  const std::pair<std::string, std::string> host{"host", "127.0.0.1:4321"};
  const std::pair<std::string, std::string> marker{"x-tessary", "1"};
  using H = std::vector<std::pair<std::string, std::string>>;
  enum Outcome { admitted, refused, handed_over };
  struct Case {
    const char* why;
    Head head;
    Outcome outcome;
  };
  // A first cookie of the right name with a wrong value must not end the search, since the right
  // one may follow it. The token in the address counts for GET and HEAD on the path / and nowhere
  // else in these rows, and a wrong one there is refused even if the cookie is good. The unknown
  // path without a cookie gets 403 here and 404 with one in AnswersWrongMethodsAndUnknownPaths, so
  // the cookie is judged before the path.
  const std::vector<Case> cases = {
      {"among other cookies",
       {http::verb::get, "/", H{host, {"cookie", "a=1; " + ours + "; b=2"}}},
       admitted},
      {"in the second cookie header",
       {http::verb::get, "/icon.svg", H{host, {"cookie", "a=1"}, {"cookie", ours}}},
       admitted},
      {"after a planted copy of the name",
       {http::verb::get, "/", H{host, {"cookie", wrong + "; " + ours}}},
       admitted},
      {"api", {http::verb::post, "/api/previews", H{host, own_cookie, marker}}, admitted},
      {"no cookie", {http::verb::get, "/", H{host}}, refused},
      {"no cookie, page file", {http::verb::get, "/assets/index.js", H{host}}, refused},
      {"no cookie, unknown path", {http::verb::get, "/favicon.ico", H{host}}, refused},
      {"no cookie, api", {http::verb::post, "/api/previews", H{host, marker}}, refused},
      {"no cookie, api of our origin",
       {http::verb::get, "/api/state", H{host, {"origin", "http://127.0.0.1:4321"}, marker}},
       refused},
      {"wrong value", {http::verb::get, "/", H{host, {"cookie", wrong}}}, refused},
      {"wrong value, api",
       {http::verb::delete_, "/api/previews/p", H{host, {"cookie", wrong}, marker}},
       refused},
      {"shorter value",
       {http::verb::get, "/", H{host, {"cookie", ours.substr(0, ours.size() - 1)}}},
       refused},
      {"longer value", {http::verb::get, "/", H{host, {"cookie", ours + "c"}}}, refused},
      {"empty value", {http::verb::get, "/", H{host, {"cookie", "tessary-token-4321="}}}, refused},
      {"another port's cookie",
       {http::verb::get, "/api/state", H{host, {"cookie", "tessary-token-4322=" + token}, marker}},
       refused},
      {"the name in capitals",
       {http::verb::get, "/", H{host, {"cookie", "TESSARY-TOKEN-4321=" + token}}},
       refused},
      {"the token as a header", {http::verb::get, "/api/state", H{host, {"token", token}, marker}}, refused},
      {"the token on another page path", {http::verb::get, "/index.html?token=" + token, H{host}}, refused},
      {"the token on an api path", {http::verb::get, "/api/state?token=" + token, H{host, marker}}, refused},
      {"the token in a post", {http::verb::post, "/?token=" + token, H{host}}, refused},
      {"a wrong token, even with the cookie",
       {http::verb::get, "/?token=x" + token.substr(1), H{host, own_cookie}},
       refused},
      {"an empty token", {http::verb::get, "/?token=", H{host}}, refused},
      {"the token", {http::verb::get, "/?token=" + token, H{host}}, handed_over},
      {"the token, head", {http::verb::head, "/?token=" + token, H{host}}, handed_over},
      {"the token after another parameter",
       {http::verb::get, "/?lang=zh&token=" + token, H{host}},
       handed_over},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto decision = run(c.head);
    if (c.outcome == admitted) {
      EXPECT_TRUE(std::holds_alternative<Admitted>(decision));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(decision));
    const auto& response = std::get<tessary::core::Response>(decision);
    const auto& body = std::get<std::string>(response.body);
    // Checked for refusals too: several rows carry the token in the target, so a body that quoted
    // the request would give it away.
    EXPECT_EQ(body.find(token), std::string::npos);
    if (c.outcome == handed_over) {
      EXPECT_EQ(response.status, 303u);
      // The redirect goes to the bare / even when the query also had lang=zh, which drops the
      // token from the address the browser ends up on.
      EXPECT_EQ(*response.find("location"), "/");
      EXPECT_EQ(*response.find("set-cookie"), ours + "; Path=/; HttpOnly; SameSite=Strict");
      continue;
    }
    EXPECT_EQ(response.status, 403u);
    // find returns a null pointer for a header that is absent, so this says that a refusal hands
    // out no cookie.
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

// The query is left out of routing, and an id is percent-decoded after the path has been split:
// a%2Fb is one id, a/b, while a plain a/b is a 404 in the next test. A + stays a +, and / becomes
// /index.html.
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
    Head head{
        c.method, c.target, {{"host", "localhost:4321"}, {"origin", "http://localhost:4321"}, own_cookie}};
    // Page rows go without the marker and are still admitted, as a browser opening an address
    // cannot add headers of its own.
    if (std::string_view(c.target).starts_with("/api")) head.headers.emplace_back("x-tessary", "1");
    const auto decision = run(head);
    ASSERT_TRUE(std::holds_alternative<Admitted>(decision)) << c.target;
    EXPECT_EQ(std::get<Admitted>(decision).route, c.route) << c.target;
    EXPECT_EQ(std::get<Admitted>(decision).argument, c.argument) << c.target;
  }
}

// A known path with a wrong method is 405 and names the methods it takes; an unknown path or an
// empty id is 404; a target that cannot be read, such as the broken escape %zz or a full address,
// is 400.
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
    // Only method and target are set, so the default headers get the request past the host, marker
    // and cookie checks and the status depends on those two alone.
    const auto decision = run({c.method, c.target});
    ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(decision)) << c.target;
    const auto& response = std::get<tessary::core::Response>(decision);
    EXPECT_EQ(response.status, c.status) << c.target;
    if (c.allow) {
      EXPECT_EQ(*response.find("allow"), c.allow) << c.target;
    }
  }
}
