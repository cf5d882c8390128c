// The maintainer's release scripts produce what the updater accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bundle_location.hpp"
#include "release_manifest.hpp"
#include "release_signature.hpp"
#include "safe_unpack.hpp"
#include "test_support.hpp"
#include "update_client.hpp"

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

// Runs package.sh and sign.sh as a maintainer would, then hands their output to the updater's own
// decoding, verification and unpacking. A change of format on either side therefore fails here.
TEST(ReleaseTooling, PackagesAndSignsAReleaseTheUpdaterAccepts) {
  test::TempDir dir;
  const fs::path tools = fs::path(TESSARY_SOURCE_DIR) / "tools/release";
  fs::create_directories(dir.path() / "build/bin");
  // A shell script takes the place of the program: it can be run to print its version, and its
  // text can be compared after unpacking.
  test::write_file(dir.path() / "build/bin/tessary", "#!/bin/sh\necho 1.2.3\n");
  fs::permissions(dir.path() / "build/bin/tessary", fs::perms(0755));

  ASSERT_EQ(test::sh(test::quote(tools / "package.sh") + " " + test::quote(dir.path() / "build") + " " +
                     test::quote(dir.path() / "dist") + " >/dev/null"),
            0);
  const auto bundle = dir.path() / "dist/Tessary.app";
  // bundle_of works back from the executable's path to the bundle folder, which ties the layout
  // made by package.sh to the one the updater expects.
  EXPECT_EQ(bundle_of(bundle / "Contents/Linux/tessary"), bundle);
  EXPECT_EQ(test::run_bundle(bundle), "1.2.3");

  test::SigningKey key;
  // The version is passed with a "v", but the manifest and the archive's file name below carry
  // 1.2.3 without it.
  ASSERT_EQ(test::sh(test::quote(tools / "sign.sh") + " " + test::quote(bundle) + " v1.2.3 " +
                     test::quote(key.secret_key()) + " " + test::quote(dir.path() / "release") +
                     " updates.test '修复了若干问题' >/dev/null"),
            0);

  auto decoded = decode_release_manifest(test::read_file(dir.path() / "release/latest.json"));
  ASSERT_TRUE(decoded);
  const auto& manifest = *decoded;
  EXPECT_EQ(manifest.version.text(), "1.2.3");
  EXPECT_EQ(manifest.notes, "修复了若干问题");
  ASSERT_TRUE(manifest.platforms);
  // at() throws if sign.sh wrote the entry under a key other than the first one the updater looks
  // for.
  const auto& entry = manifest.platforms->at(platform_keys().front());
  const std::string name = "Tessary-1.2.3-linux-x86_64.app.tar.gz";
  EXPECT_EQ(entry.url, "https://updates.test/updates/" + name);

  auto archive = test::read_file(dir.path() / "release" / name);
  auto public_key = MinisignPublicKey::decode(key.public_key_text());
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(verify_release(archive, entry.signature, *public_key, "1.2.3", true));
  // The same archive and signature fail for 1.2.4, so sign.sh must have put the version into the
  // signed comment.
  EXPECT_FALSE(verify_release(archive, entry.signature, *public_key, "1.2.4", true));

  fs::create_directory(dir.path() / "unpacked");
  ASSERT_TRUE(unpack_bundle(archive, dir.path() / "unpacked"));
  // The path has no "Tessary.app" in it, since unpacking drops the archive's top directory.
  EXPECT_EQ(test::read_file(dir.path() / "unpacked/Contents/Linux/tessary"), "#!/bin/sh\necho 1.2.3\n");
}

TEST(ReleaseTooling, TheCompiledKeyIsTheReleaseKey) {
  // The key in the build settings and the public-key file beside the scripts are one key.
  auto file = test::read_file(fs::path(TESSARY_SOURCE_DIR) / "tools/release/tessary-release.pub");
  // The setting holds base64 of the whole file, comment line included, so any edit to the file,
  // even to its line ending, has to be carried over to the build settings.
  EXPECT_EQ(compiled_updater_settings().public_key, test::base64(file));
  EXPECT_TRUE(MinisignPublicKey::decode(compiled_updater_settings().public_key));
}

}  // namespace
}  // namespace tessary::desktop
