/*
 * Checks without a network how an updater is built from settings: where the bundle lies, given the
 * executable's path, which settings are accepted and what limits and addresses follow from them.
 * Bundle detection feeds the other two checks, since an executable outside a bundle can neither
 * build an updater nor count as updating itself. The two answers differ for an unusable key:
 * build_updater refuses it, while updates_itself still says yes.
 */
#include "update_client.hpp"

#include <gtest/gtest.h>

#include "bundle_location.hpp"

namespace tessary::desktop {
namespace {

TEST(UpdateClient, FindsTheBundleOnlyFromContentsLinux) {
  struct Case {
    const char* executable;
    const char* bundle;  // nullptr: not inside a bundle
  };
  // The folder above Contents/Linux may have any name, but the path must be absolute and the
  // executable must lie directly in Linux. In "/Contents/Linux/tessary" the bundle would be the
  // root folder itself, which is refused.
  const Case cases[] = {
      {"/opt/Tessary.app/Contents/Linux/tessary", "/opt/Tessary.app"},
      {"/home/u/Apps/Other Name/Contents/Linux/tessary", "/home/u/Apps/Other Name"},
      {"/opt/Tessary.app/Contents/MacOS/tessary", nullptr},
      {"/opt/Tessary.app/Contents/Linux/bin/tessary", nullptr},
      {"/opt/Tessary.app/Linux/tessary", nullptr},
      {"/Contents/Linux/tessary", nullptr},
      {"Tessary.app/Contents/Linux/tessary", nullptr},
      {"/work/build/bin/tessary", nullptr},
  };
  for (const auto& c : cases) {
    auto bundle = bundle_of(c.executable);
    if (c.bundle) {
      EXPECT_EQ(bundle, std::filesystem::path(c.bundle)) << c.executable;
    } else {
      EXPECT_FALSE(bundle) << c.executable;
    }
  }
}

TEST(UpdateClient, IsConfiguredOnlyFromUsableSettings) {
  UpdaterSettings good = compiled_updater_settings();
  good.executable = "/opt/Tessary.app/Contents/Linux/tessary";
  auto client = build_updater(good, "0.1.2");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->endpoint, "https://" + good.host + "/updates/latest.json");
  EXPECT_EQ(client->limit, std::chrono::seconds(20));
  EXPECT_EQ(client->install.download_limit, std::chrono::seconds(300));
  EXPECT_TRUE(client->install.require_signed_version);
  EXPECT_EQ(client->install.bundle, "/opt/Tessary.app");
  // Vector equality also fixes the order, with the -app key ahead of the plain one.
  EXPECT_EQ(client->platform_keys, (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
  EXPECT_TRUE(client->install.http.user_agent.starts_with("Tessary-Updater/"));
  EXPECT_TRUE(client->install.http.allows_redirect("https://" + good.host + "/x"));
  EXPECT_FALSE(client->install.http.allows_redirect("https://elsewhere.test/x"));

  EXPECT_FALSE(build_updater(good, "not a version"));
  auto bad = good;
  bad.executable = "/usr/bin/tessary";
  EXPECT_FALSE(build_updater(bad, "0.1.2"));
  // The host must be a bare name: empty, with a port, with a blank or with a user part, it gives
  // no updater.
  for (const char* host : {"", "host:8443", "a b", "user@host"}) {
    bad = good;
    bad.host = host;
    EXPECT_FALSE(build_updater(bad, "0.1.2")) << host;
  }
  bad = good;
  bad.public_key = "bm90IGEga2V5";
  EXPECT_FALSE(build_updater(bad, "0.1.2"));
}

// Only a release that could update itself is told its configuration is broken.
TEST(UpdateClient, OnlyAConfiguredBundleUpdatesItself) {
  UpdaterSettings release = compiled_updater_settings();
  release.executable = "/opt/Tessary.app/Contents/Linux/tessary";
  EXPECT_TRUE(updates_itself(release));
  auto broken = release;
  broken.public_key = "bm90IGEga2V5";  // configured but unusable: still a release
  EXPECT_TRUE(updates_itself(broken));
  EXPECT_FALSE(build_updater(broken, "0.1.2"));

  const std::pair<const char*, void (*)(UpdaterSettings&)> not_updating[] = {
      {"a build folder", [](UpdaterSettings& s) { s.executable = "/work/build/bin/tessary"; }},
      {"no host", [](UpdaterSettings& s) { s.host.clear(); }},
      {"no key", [](UpdaterSettings& s) { s.public_key.clear(); }},
  };
  // Each change starts from a fresh copy of the working release settings, so exactly one thing is
  // wrong per case.
  for (const auto& [name, change] : not_updating) {
    auto settings = release;
    change(settings);
    EXPECT_FALSE(updates_itself(settings)) << name;
    EXPECT_FALSE(build_updater(settings, "0.1.2")) << name;
  }
}

}  // namespace
}  // namespace tessary::desktop
