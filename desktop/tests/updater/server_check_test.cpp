/*
 * Runs server_check against a local HTTPS server and looks at its three outcomes: NoUpdate,
 * Offered and Failed. A test first sets the server's routes, either directly or through
 * manifest(), and then calls check(), which builds a client for installed version 0.1.2 and makes
 * one check. The request log shows what was really sent. Redirects, time limits and the
 * certificate authority are tested over the same real connection, without a fake transport.
 */
#include "server_check.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tessary::desktop {
namespace {
using Kind = ServerCheckResult::Kind;
using test::TestServer;

class ServerCheck : public ::testing::Test {
 protected:
  // The default limit is generous so that a slow machine does not fail unrelated tests; the timing
  // test passes its own.
  ServerCheckResult check(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto settings = test::settings_for(server, key, "/opt/Tessary.app/Contents/Linux/tessary");
    settings.check_limit = limit;
    auto client = build_updater(settings, "0.1.2");
    EXPECT_TRUE(client);
    return server_check(*client);
  }
  void manifest(const std::string& json) {
    // The manifest is itself JSON but travels as a string inside the routes file, so it has to be
    // quoted first.
    server.routes(R"({"/updates/latest.json":{"status":200,"body":)" + quoted(json) + "}}");
  }
  // Escapes double quotes and nothing else, so the text passed in must hold no backslashes or
  // control characters.
  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
  }

  TestServer server;
  test::SigningKey key;
};

TEST_F(ServerCheck, NoContentMeansUpToDate) {
  server.routes(R"({"/updates/latest.json":{"status":204}})");
  EXPECT_EQ(check().kind, Kind::NoUpdate);
}

TEST_F(ServerCheck, SendsAcceptAndUserAgent) {
  server.routes(R"({"/updates/latest.json":{"status":204}})");
  check();
  auto log = server.requests();
  EXPECT_NE(log.find(R"("Accept": "application/json")"), std::string::npos) << log;
  // The agent is matched up to the slash, which leaves the version after it free to change.
  EXPECT_NE(log.find(R"("User-Agent": "Tessary-Updater/)"), std::string::npos) << log;
}

TEST_F(ServerCheck, OffersOnlyNewerVersions) {
  struct Case {
    const char* version;
    bool offered;
  };
  // The installed version is 0.1.2. Its own pre-release ranks below it and is not offered, while
  // 0.1.2+1 is offered because build metadata counts in the ordering. Any number of leading "v"s
  // is ignored.
  for (auto c : {Case{"0.1.2", false}, Case{"v0.1.2", false}, Case{"0.1.1", false}, Case{"0.1.2-rc.1", false},
                 Case{"0.1.2+1", true}, Case{"vv0.2.0", true}, Case{"1.0.0", true}}) {
    manifest(std::string(R"({"version":")") + c.version +
             R"(","notes":"说明","url":"https://updates.test/a.tar.gz","signature":"c2ln"})");
    auto result = check();
    EXPECT_EQ(result.kind, c.offered ? Kind::Offered : Kind::NoUpdate) << c.version;
    if (c.offered) {
      // The release carries the normalized version, so "vv0.2.0" is reported as "0.2.0".
      EXPECT_EQ(result.release.version, SemanticVersion::parse(strip_leading_v(c.version))->text());
      EXPECT_EQ(result.release.notes, "说明");
      EXPECT_EQ(result.release.url, "https://updates.test/a.tar.gz");
      EXPECT_EQ(result.release.signature, "c2ln");
    }
  }
}

TEST_F(ServerCheck, PicksThePlatformEntry) {
  const std::string app = R"("linux-x86_64-app":{"url":"https://updates.test/app","signature":"a"})";
  const std::string plain = R"("linux-x86_64":{"url":"https://updates.test/plain","signature":"p"})";
  const std::string other = R"("darwin-aarch64":{"url":"https://updates.test/mac","signature":"m"})";
  struct Case {
    std::string platforms;
    const char* url;  // nullptr: the check fails
  };
  // The "-app" key wins although the plain one is listed first. With only a foreign platform
  // listed the check fails: the top-level url in the body is not used as a fallback.
  const Case cases[] = {
      {plain + "," + app, "https://updates.test/app"},
      {plain + "," + other, "https://updates.test/plain"},
      {other, nullptr},
  };
  for (const auto& c : cases) {
    manifest(R"({"version":"0.2.0","url":"https://updates.test/top","signature":"t","platforms":{)" +
             c.platforms + "}}");
    auto result = check();
    if (!c.url) {
      EXPECT_EQ(result.kind, Kind::Failed) << c.platforms;
    } else {
      EXPECT_EQ(result.kind, Kind::Offered);
      EXPECT_EQ(result.release.url, c.url);
    }
  }
}

TEST_F(ServerCheck, FailsOnUnusableAnswers) {
  const char* bodies[] = {
      R"({"version":"0.2.0","pub_date":"yesterday","url":"https://updates.test/a","signature":"s"})",
      R"({"version":"0.2.0","version":"0.3.0","url":"https://updates.test/a","signature":"s"})",
      R"({"version":"0.2.0","url":"https://updates.test/a"})",
      R"({"version":"0.2.0","signature":"s"})",
      R"(not json)",
  };
  for (const char* body : bodies) {
    manifest(body);
    EXPECT_EQ(check().kind, Kind::Failed) << body;
  }
  // The status alone has to fail the check here; the body is well-formed JSON.
  server.routes(R"({"/updates/latest.json":{"status":500,"body":"{}"}})");
  EXPECT_EQ(check().kind, Kind::Failed);
}

TEST_F(ServerCheck, FollowsAtMostThreeRedirectsWithinTheHost) {
  // This is a fragment of the routes object whose first four characters are the quoted path "/m".
  // The first case below cuts them off with substr(4) to serve the same answer under "/m?x=1".
  const std::string final_manifest =
      R"("/m":{"status":200,"body":"{\"version\":\"0.2.0\",\"url\":\"https://updates.test/a\",\"signature\":\"s\"}"})";
  // Builds one route that answers with a redirect; the status can be set because 301, 302, 307 and
  // 308 should all be followed.
  auto hop = [](const char* from, const std::string& to, int status = 302) {
    return std::string("\"") + from + R"(":{"status":)" + std::to_string(status) +
           R"(,"headers":{"Location":")" + to + R"("}})";
  };
  // Three redirects (one of them relative) reach the manifest.
  server.routes("{" + hop("/updates/latest.json", "/r2", 301) + "," +
                hop("/r2", TestServer::url("/r3"), 307) + "," + hop("/r3", "/m?x=1", 308) + "," +
                R"("/m?x=1")" + final_manifest.substr(4) + "}");
  EXPECT_EQ(check().kind, Kind::Offered);
  // A fourth one is not followed.
  server.routes("{" + hop("/updates/latest.json", "/r2") + "," + hop("/r2", "/r3") + "," + hop("/r3", "/r4") +
                "," + hop("/r4", "/m") + "," + final_manifest + "}");
  EXPECT_EQ(check().kind, Kind::Failed);
  // The quotes are part of the search, so a logged "/m?x=1" from the first chain would not count
  // as a request for "/m".
  EXPECT_EQ(server.requests().find("\"/m\""), std::string::npos);
  // Nor is one to another host or to plain http.
  for (const char* target : {"https://elsewhere.test/m", "http://updates.test/m"}) {
    // Each target changes one thing, the host or the scheme, and the manifest stays available at
    // /m, so a followed redirect is not excused by a missing page.
    server.routes("{" + hop("/updates/latest.json", target) + "," + final_manifest + "}");
    EXPECT_EQ(check().kind, Kind::Failed) << target;
  }
}

TEST_F(ServerCheck, FailsWhenTheWholeAnswerTakesTooLong) {
  // Headers come at once; the body trickles in beyond the limit.
  manifest(R"({"version":"0.2.0","url":"https://updates.test/a","signature":"s"})");
  // Four chunks 0.4 s apart take at least three gaps, 1.2 s, which is beyond the 700 ms limit and
  // well within the 5 s one.
  server.routes(
      R"({"/updates/latest.json":{"status":200,"chunks":4,"chunk_delay":0.4,)"
      R"("body":"{\"version\":\"0.2.0\",\"url\":\"https://updates.test/a\",\"signature\":\"s\"}"}})");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(check(std::chrono::milliseconds(700)).kind, Kind::Failed);
  // Each single wait is shorter than 700 ms, so a limit on idle time would never fire. Stopping
  // early shows that the limit covers the whole answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_EQ(check(std::chrono::seconds(5)).kind, Kind::Offered);
}

TEST(ServerCheckTransport, FailsWithoutTheTrustedAuthority) {
  TestServer server;
  test::SigningKey key;
  server.routes(R"({"/updates/latest.json":{"status":204}})");
  auto settings = test::settings_for(server, key, "/opt/Tessary.app/Contents/Linux/tessary");
  // This setting is the one difference from a working client. The route answers 204, which would
  // otherwise give NoUpdate, so the failure comes from the connection.
  settings.ca_file = "/nonexistent/ca.pem";
  auto client = build_updater(settings, "0.1.2");
  // Building the client still succeeds; the unusable authority file comes to light in the check
  // itself.
  ASSERT_TRUE(client);
  EXPECT_EQ(server_check(*client).kind, Kind::Failed);
}

}  // namespace
}  // namespace tessary::desktop
