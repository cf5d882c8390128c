/*
 * Builds small archives from JSON entry lists and checks what unpack_bundle writes, refuses or
 * skips. Good entries must land directly in "out", without the archive's top directory. Entries or
 * links that lead outside must fail as Escapes, special files are passed over without an error,
 * and bytes that are no gzip tar fail as Unreadable. Each test works in its own temporary
 * directory, so an escaped file would show up beside "out".
 */
#include "safe_unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

class SafeUnpack : public ::testing::Test {
 protected:
  // Takes the entries without the surrounding brackets. An "out" folder that already exists is not
  // an error and is not emptied, so a test that unpacks repeatedly has to remove it in between.
  std::expected<void, UnpackFailure> unpack(const std::string& entries) {
    auto archive = dir.path() / "a.tar.gz";
    test::make_archive(archive, "[" + entries + "]");
    fs::create_directory(dir.path() / "out");
    return unpack_bundle(test::read_file(archive), out());
  }
  fs::path out() const { return dir.path() / "out"; }

  test::TempDir dir;
};

TEST_F(SafeUnpack, DropsTheTopLevelDirectoryAndKeepsModes) {
  // JSON has no octal numbers: 3565 is 06755, that is 6*512 + 7*64 + 5*8 + 5. index.html appears
  // twice and the later entry wins. "run" resolves through a second link, from Linux up to
  // Contents, then Current to assets. The hard link names its target with the top directory, which
  // has to be dropped there as well.
  auto done = unpack(R"(
    {"name":"Whatever.app","type":"dir"},
    {"name":"Whatever.app/Contents/Linux/tessary","data":"#!/bin/sh\n","mode":3565},
    {"name":"Whatever.app/Contents/assets/index.html","data":"<p>hi</p>"},
    {"name":"Whatever.app/Contents/assets/index.html","data":"<p>again</p>"},
    {"name":"Whatever.app/Contents/Current","type":"symlink","target":"assets"},
    {"name":"Whatever.app/Contents/Linux/run","type":"symlink","target":"../Current/index.html"},
    {"name":"Whatever.app/Contents/copy.html","type":"hardlink","target":"Whatever.app/Contents/assets/index.html"})");
  ASSERT_TRUE(done);
  EXPECT_EQ(test::read_file(out() / "Contents/assets/index.html"), "<p>again</p>");
  EXPECT_EQ(test::read_file(out() / "Contents/copy.html"), "<p>again</p>");
  EXPECT_EQ(test::read_file(out() / "Contents/Linux/run"), "<p>again</p>");
  struct stat st;
  ASSERT_EQ(::stat((out() / "Contents/Linux/tessary").c_str(), &st), 0);
  // Masking with 07777 rather than 0777 keeps the set-id bits visible, so the comparison fails if
  // one survives.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // 06755 without set-user-id and set-group-id
  EXPECT_FALSE(fs::exists(out() / "Whatever.app"));
}

TEST_F(SafeUnpack, RefusesEveryEntryThatLeavesTheBundle) {
  // Paths count from the bundle root once the top directory is dropped. The link at "x/out"
  // pointing to "../../x" thus climbs from x to the root and then one level above it. Some rows
  // pair a link with a file written through it, so the link itself must be caught.
  const char* hostile[] = {
      R"({"name":"/etc/evil","data":"x"})",
      R"({"name":"B.app/../evil","data":"x"})",
      R"({"name":"B.app/a/../../evil","data":"x"})",
      R"({"name":"../evil","data":"x"})",
      R"({"name":"B.app/up","type":"symlink","target":".."}, {"name":"B.app/up/evil","data":"x"})",
      R"({"name":"B.app/abs","type":"symlink","target":"/etc/passwd"})",
      R"({"name":"B.app/out","type":"symlink","target":"../../outside"})",
      R"({"name":"B.app/x/out","type":"symlink","target":"../../x"})",
      // Each link alone stays inside; together "evil" leads out through "here".
      R"({"name":"B.app/here","type":"symlink","target":"."}, {"name":"B.app/evil","type":"symlink","target":"here/.."})",
      R"({"name":"B.app/dir","type":"symlink","target":"/tmp"}, {"name":"B.app/dir/evil","data":"x"})",
      R"({"name":"B.app/hard","type":"hardlink","target":"/etc/passwd"})",
      R"({"name":"B.app/hard","type":"hardlink","target":"B.app/../../etc/passwd"})",
  };
  for (const char* entries : hostile) {
    // Starts each row from an empty folder, so a link left by one archive cannot affect the next.
    fs::remove_all(out());
    auto done = unpack(entries);
    ASSERT_FALSE(done) << entries;
    EXPECT_EQ(done.error(), UnpackFailure::Escapes) << entries;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "evil"));
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

TEST_F(SafeUnpack, CreatesNoSpecialFiles) {
  // The fifo and the character device do not fail the archive: unpacking succeeds and the ordinary
  // file after them is still written.
  ASSERT_TRUE(unpack(R"({"name":"B.app/pipe","type":"fifo"}, {"name":"B.app/null","type":"chr"},
                         {"name":"B.app/kept","data":"k"})"));
  // symlink_status looks at the entry itself without following it, so even a dangling link would
  // be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "pipe")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "null")));
  EXPECT_EQ(test::read_file(out() / "kept"), "k");
}

TEST_F(SafeUnpack, RefusesWhatIsNotAGzipTar) {
  fs::create_directory(out());
  // The second literal contains a zero byte, so its length is given: 4 header bytes plus 7 letters
  // make 11. Without it the string would end after three bytes.
  for (std::string bytes : {std::string("plain text"), std::string("\x1f\x8b\x08\x00garbage", 11)}) {
    auto done = unpack_bundle(bytes, out());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), UnpackFailure::Unreadable);
  }
  // A damaged copy of a good archive.
  test::make_archive(dir.path() / "good.tar.gz", R"([{"name":"B.app/f","data":"0123456789"}])");
  auto bytes = test::read_file(dir.path() / "good.tar.gz");
  // Half of a valid archive has to fail, but the kind of failure is left open.
  EXPECT_FALSE(unpack_bundle(bytes.substr(0, bytes.size() / 2), out()));
}

}  // namespace
}  // namespace tessary::desktop
