/*
 * Checks which JSON texts decode_release_manifest takes and what it keeps of them. The first test
 * is a table of bodies, each paired with whether it should decode at all. The second decodes one
 * manifest holding both top-level and per-platform downloads and looks at the resulting version,
 * notes and platform map.
 */
#include "release_manifest.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

constexpr const char* entry = R"({"url":"https://u.test/a.tar.gz","signature":"c2ln"})";

// The prefix has to stop right after a platform key and its colon. The two braces added after the
// entry close "platforms" and the manifest.
std::string with_entry(const char* prefix) { return std::string(prefix) + entry + "}}"; }

TEST(ReleaseManifest, UsableOnlyWhenStrictlyWellFormed) {
  struct Case {
    std::string body;
    bool usable;
  };
  // "name" may stand in for "version", but giving both is refused. A repeated key is refused at
  // any depth shown, even inside the otherwise ignored "x". Null is fine for notes and pub_date
  // but not for the version. With "platforms" present, a top-level url of 5 does no harm, and an
  // empty platforms object still decodes. The row that appends "x" after the closing brace shows
  // that trailing text spoils the whole body.
  const Case cases[] = {
      {R"({"version":"1.0.0","url":"https://u.test/a","signature":"s"})", true},
      {R"({"name":"1.0.0","url":"https://u.test/a","signature":"s"})", true},
      {R"({"version":"vv1.0.0","url":"https://u.test/a","signature":"s","extra":[1,{"x":1}]})", true},
      {R"({"version":"1.0.0","notes":null,"pub_date":null,"url":"https://u.test/a","signature":"s"})", true},
      {R"({"version":"1.0.0","pub_date":"2026-12-18T11:15:58.123+08:00","url":"https://u.test/a","signature":"s"})",
       true},
      {with_entry(R"({"version":"1.0.0","url":5,"platforms":{"linux-x86_64":)"), true},
      {R"({"version":"1.0.0","platforms":{}})", true},
      // unusable
      {R"({"url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":null,"url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":"1.0","url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":1,"url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":"1.0.0","version":"2.0.0","url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":"1.0.0","url":"https://u.test/a","url":"https://u.test/b","signature":"s"})", false},
      {R"({"version":"1.0.0","url":"https://u.test/a","signature":"s","x":{"k":1,"k":2}})", false},
      {R"({"version":"1.0.0","pub_date":"2026-12-18 11:15:58","url":"https://u.test/a","signature":"s"})",
       false},
      {R"({"version":"1.0.0","pub_date":5,"url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":"1.0.0","notes":["x"],"url":"https://u.test/a","signature":"s"})", false},
      {R"({"version":"1.0.0","url":"https://u.test/a"})", false},
      {R"({"version":"1.0.0","signature":"s"})", false},
      {R"({"version":"1.0.0","url":"not a url","signature":"s"})", false},
      {R"({"version":"1.0.0","platforms":[]})", false},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u.test/a"}}})", false},
      {with_entry(R"({"version":"1.0.0","platforms":{"linux-x86_64":)") + "x", false},
      {R"([1,2])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_release_manifest(c.body).has_value(), c.usable) << c.body;
  }
}

TEST(ReleaseManifest, KeepsTheFieldsItNeeds) {
  // Adjacent raw literals join into one body. The extra "size" member must not get in the way, and
  // the leading "v" is gone from the parsed version.
  auto result = decode_release_manifest(
      R"({"version":"v2.1.0-rc.1","notes":"新版本","url":"https://ignored","signature":"x",)"
      R"("platforms":{"linux-x86_64-app":{"url":"https://u.test/app.tar.gz","signature":"sig","size":3},)"
      R"("darwin-aarch64":null}})");
  ASSERT_TRUE(result);
  const auto& m = *result;
  EXPECT_EQ(m.version.text(), "2.1.0-rc.1");
  EXPECT_EQ(m.notes, "新版本");
  // The body has a top-level url and signature too, yet they are not kept: once platforms are
  // listed, those entries alone count.
  EXPECT_FALSE(m.everywhere);
  ASSERT_TRUE(m.platforms);
  // The null entry for darwin-aarch64 is dropped rather than stored empty or treated as an error,
  // so one of two keys remains.
  ASSERT_EQ(m.platforms->size(), 1u);
  EXPECT_EQ(m.platforms->at("linux-x86_64-app").url, "https://u.test/app.tar.gz");
  EXPECT_EQ(m.platforms->at("linux-x86_64-app").signature, "sig");
}

}  // namespace
}  // namespace tessary::desktop
