/*
 * Pins the exact text the core hands out for a preview: its start time, its JSON, the scope names
 * and the error codes and messages. The functions are called directly and compared with literals,
 * with no server running and no state shared between tests.
 */
#include "tessary/core/preview.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "tessary/core/error.hpp"

using namespace tessary::core;
using namespace std::chrono;

// Fractions grow in groups of three digits: 100us gives .000100, not .0001, and a whole second
// gives no fraction.
TEST(Rfc3339, ShowsTheFewestExactSubSecondDigits) {
  const sys_seconds base = sys_days{2025y / March / 1} + 8h + 15min + 30s;
  struct Case {
    nanoseconds sub;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-01T08:15:30+00:00"},
      {123ms, "2025-03-01T08:15:30.123+00:00"},
      {123456us, "2025-03-01T08:15:30.123456+00:00"},
      {100us, "2025-03-01T08:15:30.000100+00:00"},
      {1ns, "2025-03-01T08:15:30.000000001+00:00"},
  };
  // The sum counts nanoseconds; a system clock with a coarser tick would lose the 1ns case in this
  // cast.
  for (const auto& c : cases)
    EXPECT_EQ(rfc3339(time_point_cast<system_clock::duration>(base + c.sub)), c.text) << c.text;
}

TEST(PreviewJson, KeepsKeyOrder) {
  Preview p{.id = "preview-1",
            .name = "site",
            .path = "/tmp/site",
            .port = 8080,
            .urls = {"http://10.0.0.5:8080/", "http://127.0.0.1:8080/"},
            .scope = Scope::lan,
            .started_at = "2025-03-01T08:15:30+00:00",
            .live = true,
            .addresses = {boost::asio::ip::make_address_v4("10.0.0.5"), Ipv4::loopback()}};
  const std::string common = R"({"id":"preview-1","name":"site","path":"/tmp/site","port":8080,)";
  // Comparing serialized text, not parsed values, makes the key order count. The addresses get no
  // key, and the unset fingerprint is written as null.
  EXPECT_EQ(boost::json::serialize(to_json(p)),
            common +
                R"("urls":["http://10.0.0.5:8080/","http://127.0.0.1:8080/"],"scope":"lan",)"
                R"("startedAt":"2025-03-01T08:15:30+00:00","live":true,"https":false,"caFingerprint":null})");

  p.https = true;
  p.ca_fingerprint = "AB:CD";
  // Setting https leaves the stored urls alone, so they are rebuilt: the LAN address turns to
  // https while loopback stays http on the same port.
  p.urls = urls(p.addresses, p.port, true);
  EXPECT_EQ(
      boost::json::serialize(to_json(p)),
      common +
          R"("urls":["https://10.0.0.5:8080/","http://127.0.0.1:8080/"],"scope":"lan",)"
          R"("startedAt":"2025-03-01T08:15:30+00:00","live":true,"https":true,"caFingerprint":"AB:CD"})");
}

TEST(Scope, ParsesOnlyTheTwoExactNames) {
  EXPECT_EQ(parse_scope("local"), Scope::local);
  EXPECT_EQ(parse_scope("lan"), Scope::lan);
  // No case folding or trimming: "lan " fails for its trailing space alone.
  for (auto bad : {"", "LAN", "Local", "lan ", "wan"}) EXPECT_FALSE(parse_scope(bad)) << bad;
}

TEST(Error, CodesAndMessages) {
  EXPECT_EQ(code(Error::InvalidFolder), "INVALID_FOLDER");
  EXPECT_EQ(code(Error::ScopeConflict), "SCOPE_CONFLICT");
  EXPECT_EQ(message(Error::ServerStopped), "预览服务已停止，请重启应用后重试。");
  EXPECT_EQ(message(Error::PreviewNotFound), "预览已经停止，请刷新列表。");
}
