#include "gate.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

using namespace tessary::desktop::browser;
namespace http = boost::beast::http;

namespace {

constexpr std::uint16_t port = 4321;

struct Head {
  http::verb method = http::verb::get;
  std::string target = "/api/state";
  std::vector<std::pair<std::string, std::string>> headers{{"host", "127.0.0.1:4321"}, {"x-tessary", "1"}};
};

std::variant<Admitted, tessary::core::Response> run(const Head& head) {
  http::fields fields;
  for (const auto& [name, value] : head.headers) fields.insert(name, value);
  return admit(head.method, head.target, fields, port, false);
}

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

// Every refusal of a foreign caller, for the API and the page alike.
TEST(Admit, RefusesForeignCallers) {
  struct Case {
    const char* why;
    Head head;
  };
  const std::vector<Case> cases = {
      {"foreign host", {http::verb::get, "/api/state", {{"host", "evil.example:4321"}, {"x-tessary", "1"}}}},
      {"no host", {http::verb::get, "/api/state", {{"x-tessary", "1"}}}},
      {"two hosts",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"host", "127.0.0.1:4321"}, {"x-tessary", "1"}}}},
      {"foreign origin",
       {http::verb::post,
        "/api/previews",
        {{"host", "127.0.0.1:4321"}, {"origin", "http://evil.example"}, {"x-tessary", "1"}}}},
      {"origin with another of our names",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"origin", "http://localhost:4321"}, {"x-tessary", "1"}}}},
      {"opaque origin",
       {http::verb::get, "/api/state", {{"host", "127.0.0.1:4321"}, {"origin", "null"}, {"x-tessary", "1"}}}},
      {"https origin",
       {http::verb::get,
        "/api/state",
        {{"host", "127.0.0.1:4321"}, {"origin", "https://127.0.0.1:4321"}, {"x-tessary", "1"}}}},
      {"no marker", {http::verb::post, "/api/previews", {{"host", "127.0.0.1:4321"}}}},
      {"wrong marker",
       {http::verb::post, "/api/previews", {{"host", "127.0.0.1:4321"}, {"x-tessary", "true"}}}},
      {"two markers",
       {http::verb::post,
        "/api/previews",
        {{"host", "127.0.0.1:4321"}, {"x-tessary", "1"}, {"x-tessary", "1"}}}},
  };
  for (const auto& c : cases) {
    const auto decision = run(c.head);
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
    if (std::string_view(c.target).starts_with("/api")) head.headers.emplace_back("x-tessary", "1");
    const auto decision = run(head);
    ASSERT_TRUE(std::holds_alternative<Admitted>(decision)) << c.target;
    EXPECT_EQ(std::get<Admitted>(decision).route, c.route) << c.target;
    EXPECT_EQ(std::get<Admitted>(decision).argument, c.argument) << c.target;
  }
}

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
    const auto decision = run({c.method, c.target, {{"host", "127.0.0.1:4321"}, {"x-tessary", "1"}}});
    ASSERT_TRUE(std::holds_alternative<tessary::core::Response>(decision)) << c.target;
    const auto& response = std::get<tessary::core::Response>(decision);
    EXPECT_EQ(response.status, c.status) << c.target;
    if (c.allow) {
      EXPECT_EQ(*response.find("allow"), c.allow) << c.target;
    }
  }
}
