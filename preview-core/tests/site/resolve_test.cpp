// The two roads of the file step: resolving from the kernel's caches on the worker thread
// must give what the blocking pool gives, or defer to it.
#include "site/resolve.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "folder_fixture.hpp"

using namespace tessary::core;
using tessary::test::TempFolder;

namespace {

// What a resolution says, without its descriptor.
std::string summary(const Resolution& resolution) {
  if (!resolution) return std::to_string(resolution.error());
  if (const auto* file = std::get_if<Resolved::File>(&resolution->value))
    return "file " + std::string(file->content_type) + " " + std::to_string(file->len);
  if (std::holds_alternative<Resolved::Html>(resolution->value)) return "listing";
  return "redirect";
}

Segments split(const std::string& path) {
  Segments segments;
  for (std::size_t at = 0; at < path.size();) {
    const auto end = std::min(path.find('/', at), path.size());
    if (end > at) segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return segments;
}

}  // namespace

TEST(Resolve, CachedLookupsGiveWhatThePoolGives) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  folder.file("index.html", "<p>home</p>");
  folder.file("notes.txt", "0123456789");
  folder.dir("docs");
  folder.file("docs/guide.md", "# guide");
  folder.dir("a/b/c");
  folder.file("a/b/c/deep.txt", "deep");
  folder.dir("idxdir/index.html");
  folder.dir("site");
  folder.file("site/index.html", "<p>site</p>");
  folder.link("link.txt", "notes.txt");
  folder.link("linkdir", "docs");
  folder.link("site/index.htm", "index.html");
  folder.fifo("pipe");
  const auto root = folder.open_dir();

  struct Case {
    std::string path;
    bool trailing_slash;
    std::string expected;
  } cases[] = {
      {"", true, "file text/html 11"},
      {"notes.txt", false, "file text/plain 10"},
      {"notes.txt", true, "file text/plain 10"},
      {"docs/guide.md", false, "file text/markdown 7"},
      {"a/b/c/deep.txt", false, "file text/plain 4"},
      {"site", true, "file text/html 11"},
      {"site", false, "redirect"},
      {"a/b", false, "redirect"},
      {"notes.txt/x", false, "404"},
      {"missing", false, "404"},
      {"a/missing/x", false, "404"},
      {"idxdir", true, "404"},
      {"link.txt", false, "404"},
      {"linkdir", true, "404"},
      {"linkdir/guide.md", false, "404"},
      {"site/index.htm", false, "404"},
      {"pipe", false, "404"},
      {"docs", true, "listing"},
  };
  for (const auto& c : cases) {
    const auto segments = split(c.path);
    // The pool's road first: it also fills the caches the other road reads.
    EXPECT_EQ(summary(resolve(root.get(), segments, c.trailing_slash)), c.expected) << c.path;
    const auto cached = resolve_cached(root.get(), segments, c.trailing_slash);
    if (c.expected == "listing") {
      EXPECT_FALSE(cached) << "a listing is read on the pool";
    } else {
      ASSERT_TRUE(cached) << c.path;
      EXPECT_EQ(summary(*cached), c.expected) << c.path;
    }
  }
}

TEST(Resolve, ALookupTheCachesCannotAnswerDefers) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  const auto root = folder.open_dir();
  // A name never looked up is in no cache, not even as a known absence.
  const Segments never_seen{"never-looked-up.txt"};
  EXPECT_FALSE(resolve_cached(root.get(), never_seen, false));
  EXPECT_EQ(summary(resolve(root.get(), never_seen, false)), "404");
  const auto again = resolve_cached(root.get(), never_seen, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(summary(*again), "404");
}

// An entry served before and then swapped for something else is looked at again before
// anything opens it: a pipe swapped in is never opened (its waiting writer would be let go
// and then hit a closed pipe), a device never sees an open.
TEST(Resolve, ASwappedEntryIsLookedAtBeforeItIsOpened) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  const auto root = folder.open_dir();
  struct Case {
    std::string name;
    void (*change)(const TempFolder&, const std::string&);
    std::string now;
  } cases[] = {
      {"to-dir", [](const TempFolder& f, const std::string& n) { f.dir(n); }, "redirect"},
      {"to-pipe", [](const TempFolder& f, const std::string& n) { f.fifo(n); }, "404"},
      {"to-link", [](const TempFolder& f, const std::string& n) { f.link(n, "elsewhere"); }, "404"},
      {"removed", [](const TempFolder&, const std::string&) {}, "404"},
      {"rewritten", [](const TempFolder& f, const std::string& n) { f.file(n, "longer now"); },
       "file text/plain 10"},
  };
  for (const auto& c : cases) {
    const auto name = c.name + ".txt";
    folder.file(name, "x");
    const Segments segments{name};
    resolve(root.get(), segments, false);  // fills the caches
    for (int round = 0; round < 2; ++round) {
      const auto before = resolve_cached(root.get(), segments, false);
      ASSERT_TRUE(before) << name;
      EXPECT_EQ(summary(*before), "file text/plain 1") << name;
    }
    std::filesystem::remove(folder.path() / name);
    c.change(folder, name);

    EXPECT_EQ(summary(resolve(root.get(), segments, false)), c.now) << name;
    const auto cached = resolve_cached(root.get(), segments, false);
    ASSERT_TRUE(cached) << name;
    EXPECT_EQ(summary(*cached), c.now) << name;
  }

  // A writer waits in its open until a reader opens the pipe; no request may be that reader.
  const auto pipe = (folder.path() / "to-pipe.txt").string();
  auto writer = std::async(std::launch::async, [&] { return ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC); });
  const Segments segments{"to-pipe.txt"};
  for (int round = 0; round < 3; ++round) {
    const auto cached = resolve_cached(root.get(), segments, false);
    EXPECT_EQ(cached ? summary(*cached) : "deferred", "404");
    EXPECT_EQ(summary(resolve(root.get(), segments, false)), "404");
  }
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "a request opened the pipe";
  const UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // lets the writer go
  const UniqueFd written(writer.get());
  EXPECT_TRUE(written);
}

// Only the local file systems that answer a cached open at once take the cached road.
TEST(Resolve, TheRoadFollowsTheFolderFileSystem) {
  constexpr std::int64_t fuse = 0x65735546, nfs = 0x6969, smb2 = 0xFE534D42, cifs = 0xFF534D42,
                         v9fs = 0x01021997, ceph = 0x00C36400, sshfs_like_unknown = 0x12345678;
  const struct {
    std::int64_t magic;
    bool cached;
  } cases[] = {
      {EXT4_SUPER_MAGIC, true},
      {BTRFS_SUPER_MAGIC, true},
      {XFS_SUPER_MAGIC, true},
      {F2FS_SUPER_MAGIC, true},
      {TMPFS_MAGIC, true},
      {OVERLAYFS_SUPER_MAGIC, true},
      {MSDOS_SUPER_MAGIC, true},
      {EXFAT_SUPER_MAGIC, true},
      {fuse, false},
      {nfs, false},
      {smb2, false},
      {cifs, false},
      {v9fs, false},
      {ceph, false},
      {PROC_SUPER_MAGIC, false},
      {sshfs_like_unknown, false},
      {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(answers_cached_opens(c.magic), c.cached) << std::hex << c.magic;
}

// A mount inside the folder may be of any kind: a request through it leaves the cached road.
TEST(Resolve, AMountInsideTheFolderIsLeftToThePool) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  folder.dir("inner");
  if (::mount("tessary-test", (folder.path() / "inner").c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here (needs root in a mount namespace that allows it)";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{(folder.path() / "inner").string()};
  folder.file("inner/page.txt", "page");
  folder.file("outer.txt", "outer");
  const auto root = folder.open_dir();
  for (const auto* path : {"inner/page.txt", "inner/", "outer.txt"}) {
    const auto segments = split(path);
    const bool slash = std::string_view(path).ends_with('/');
    resolve(root.get(), segments, slash);  // fills the caches
  }
  EXPECT_FALSE(resolve_cached(root.get(), split("inner/page.txt"), false));
  EXPECT_FALSE(resolve_cached(root.get(), split("inner"), false));
  const auto outer = resolve_cached(root.get(), split("outer.txt"), false);
  ASSERT_TRUE(outer);
  EXPECT_EQ(summary(*outer), "file text/plain 5");
  EXPECT_EQ(summary(resolve(root.get(), split("inner/page.txt"), false)), "file text/plain 4");
}
