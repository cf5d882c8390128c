/*
 * Runs replace_bundle on real directories through three outcomes: a swap that works, an archive
 * that cannot be unpacked, and an exchange refused for lack of permission. The fixture gives each
 * test a fresh temporary directory whose "Apps" folder holds a runnable 0.1.2 bundle. Running the
 * bundle's script tells which version is in place, and snapshots of the folder taken before and
 * after show that a failure changed nothing. The last test covers how an old bundle that was set
 * aside is named and kept.
 */
#include "bundle_exchange.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

class BundleExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(apps());
    bundle = test::make_bundle(apps(), "0.1.2");
  }
  fs::path apps() const { return dir.path() / "Apps"; }

  // Release archives are written directly here, outside Apps, so they do not show up in its
  // snapshots or entry count.
  test::TempDir dir;
  fs::path bundle;
};

TEST_F(BundleExchange, SwapsInTheNewBundleAndDropsTheOldOne) {
  // The archive's top directory is "Renamed.app", so finding 0.2.0 at the old path shows that the
  // installed name wins over the archived one.
  test::make_release_archive(dir.path() / "r.tar.gz", "0.2.0", "Renamed.app");
  bool asked = false;
  auto done = replace_bundle(test::read_file(dir.path() / "r.tar.gz"), bundle,
                             [&](const fs::path&, const fs::path&, const fs::path&) { return asked = true; });
  ASSERT_TRUE(done);
  EXPECT_FALSE(asked);
  EXPECT_EQ(test::run_bundle(bundle), "0.2.0");
  EXPECT_FALSE(fs::exists(bundle / "Contents/0.1.2.txt"));
  EXPECT_TRUE(fs::exists(bundle / "Contents/0.2.0.txt"));
  EXPECT_EQ(fs::status(bundle).permissions(), fs::perms(0755));
  // Nothing is left beside the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps()), fs::directory_iterator()), 1);
}

TEST_F(BundleExchange, FailedUnpackingLeavesTheBundleAlone) {
  auto before = test::snapshot(apps());
  // The first entry is acceptable and the second climbs out, so unpacking has to fail without a
  // trace even after a good entry.
  test::make_archive(
      dir.path() / "evil.tar.gz",
      R"([{"name":"T.app/Contents/Linux/tessary","data":"x"},{"name":"T.app/../../x","data":"x"}])");
  for (std::string archive : {std::string("not an archive"), test::read_file(dir.path() / "evil.tar.gz")}) {
    auto done = replace_bundle(archive, bundle);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), ReplaceFailure::Unpack);
    EXPECT_EQ(test::snapshot(apps()), before);
  }
  EXPECT_EQ(test::run_bundle(bundle), "0.1.2");
}

TEST_F(BundleExchange, MissingPermissionTakesThePrivilegedRoad) {
  // Root may write anywhere, so the refused swap is made by an unprivileged child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the child as an unprivileged user";
  test::make_release_archive(dir.path() / "r.tar.gz", "0.2.0");
  auto archive = test::read_file(dir.path() / "r.tar.gz");
  // mkdtemp creates the directory with mode 0700; unless it is opened, the child could not even
  // reach the bundle.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(apps(), fs::perms(0755));  // the bundle's folder is not the child's to change
  auto before = test::snapshot(apps());
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to go first, because after setuid the process may no longer change it. Exit
    // code 10 sets this failure apart from 1, a wrong result.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int calls = 0;
    auto refused =
        replace_bundle(archive, bundle, [&](const fs::path& b, const fs::path& fresh, const fs::path& old) {
          ++calls;
          // The fresh path is the unpacked bundle itself, with Contents directly below it, and the
          // old path is a directory that already exists when the callback runs.
          bool ok = b == bundle && fs::exists(fresh / "Contents/0.2.0.txt") && fs::is_directory(old);
          return ok && false;  // the administrator said no
        });
    ::_exit(calls == 1 && !refused && refused.error() == ReplaceFailure::Exchange ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::snapshot(apps()), before);
}

TEST_F(BundleExchange, KeepsAnOldBundleThatCouldNotGoBack) {
  // The label goes before the ".app" suffix, and a name without that suffix simply gets it at the
  // end.
  EXPECT_EQ(previous_version_name("/opt/Tessary.app"), "Tessary (previous version).app");
  EXPECT_EQ(previous_version_name("/opt/tessary"), "tessary (previous version)");
  auto aside = dir.path() / "aside";
  fs::create_directory(aside);
  fs::rename(bundle, aside / "Tessary.app");
  ASSERT_TRUE(keep_previous_version(aside / "Tessary.app", bundle));
  EXPECT_EQ(test::run_bundle(apps() / "Tessary (previous version).app"), "0.1.2");
}

}  // namespace
}  // namespace tessary::desktop
