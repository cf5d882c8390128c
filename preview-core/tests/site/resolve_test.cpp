// The two roads of the file step: resolving from the kernel's caches on the worker thread
// must give what the blocking pool gives, or defer to it.
#include "site/resolve.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "folder_fixture.hpp"
#include "own_mounts.hpp"
#include "site/known_files.hpp"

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

// The caches' answer, within a few tries: the kernel's lockless walk gives way (to the pool)
// whenever a mount changes anywhere on the machine meanwhile, as the namespaces that other tests
// make and leave do. Nothing when every try deferred.
std::optional<Resolution> cached_answer(int root, std::uint64_t known, const Segments& segments,
                                        bool trailing_slash) {
  std::optional<Resolution> answer;
  for (int attempt = 0; attempt < 100 && !answer; ++attempt)
    answer = resolve_cached(root, known, segments, trailing_slash);
  return answer;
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
  const auto known = KnownFiles::new_folder();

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
    const auto cached = cached_answer(root.get(), known, segments, c.trailing_slash);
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
  const auto known = KnownFiles::new_folder();
  // A name never looked up is in no cache, not even as a known absence.
  const Segments never_seen{"never-looked-up.txt"};
  EXPECT_FALSE(resolve_cached(root.get(), known, never_seen, false));
  EXPECT_EQ(summary(resolve(root.get(), never_seen, false)), "404");
  const auto again = cached_answer(root.get(), known, never_seen, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(summary(*again), "404");
}

// An entry served before and then swapped for something else is looked at again before
// anything opens it: a pipe swapped in is never opened (its waiting writer would be let go
// and then hit a closed pipe), a device never sees an open. Each entry lies in a directory
// of its own that has not changed for a while, so this thread comes to know it as a regular
// file and opens it at once until its directory changes.
TEST(Resolve, ASwappedEntryIsLookedAtBeforeItIsOpened) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  const auto root = folder.open_dir();
  const auto known = KnownFiles::new_folder();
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
    folder.dir(c.name);
    folder.file(c.name + "/entry.txt", "x");
  }
  folder.dir("later");
  folder.file("later/entry.txt", "x");
  folder.dir("locked");
  folder.file("locked/secret.txt", "s", 0000);
  // A directory's stamp vouches for its entries only once it is older than any time step.
  std::this_thread::sleep_for(std::chrono::seconds(4));

  for (const auto& c : cases) {
    const auto path = c.name + "/entry.txt";
    const auto segments = split(path);
    resolve(root.get(), segments, false);  // fills the caches
    for (int round = 0; round < 2; ++round) {
      const auto before = cached_answer(root.get(), known, segments, false);
      ASSERT_TRUE(before) << path;
      EXPECT_EQ(summary(*before), "file text/plain 1") << path;
    }
    EXPECT_TRUE(KnownFiles::find(known, path)) << path;
    std::filesystem::remove(folder.path() / path);
    c.change(folder, path);

    EXPECT_EQ(summary(resolve(root.get(), segments, false)), c.now) << path;
    const auto cached = cached_answer(root.get(), known, segments, false);
    ASSERT_TRUE(cached) << path;
    EXPECT_EQ(summary(*cached), c.now) << path;
  }

  // A writer waits in its open until a reader opens the pipe; no request may be that reader,
  // not even the first one after the swap, which still finds the entry known.
  const auto segments = split("later/entry.txt");
  resolve(root.get(), segments, false);
  for (int round = 0; round < 2; ++round) cached_answer(root.get(), known, segments, false);
  ASSERT_TRUE(KnownFiles::find(known, "later/entry.txt"));
  const auto pipe = (folder.path() / "later/entry.txt").string();
  std::filesystem::remove(pipe);
  ::mkfifo(pipe.c_str(), 0644);
  auto writer = std::async(std::launch::async, [&] { return ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer waits in its open
  for (int round = 0; round < 3; ++round) {
    const auto cached = cached_answer(root.get(), known, segments, false);
    ASSERT_TRUE(cached) << round;
    EXPECT_EQ(summary(*cached), "404") << round;
    EXPECT_EQ(summary(resolve(root.get(), segments, false)), "404");
  }
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "a request opened the pipe";
  const UniqueFd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // lets the writer go
  const UniqueFd written(writer.get());
  EXPECT_TRUE(written);

  // Only a file that opened is known: one that refused its opening is looked at again.
  const auto secret = split("locked/secret.txt");
  resolve(root.get(), secret, false);
  // Root ignores file modes; this thread checks as the unprivileged user meanwhile.
  const auto previous = ::geteuid() == 0 ? ::setfsuid(65534) : -1;
  const auto refused = cached_answer(root.get(), known, secret, false);
  if (previous >= 0) ::setfsuid(static_cast<uid_t>(previous));
  ASSERT_TRUE(refused);
  EXPECT_EQ(summary(*refused), "403");
  EXPECT_FALSE(KnownFiles::find(known, "locked/secret.txt"));
}

// A directory changed a moment ago cannot vouch for its entries yet: its next change may get
// the same time.
TEST(Resolve, AFreshlyChangedDirectoryVouchesForNothing) {
  if (!cached_lookups_enabled()) GTEST_SKIP() << "no cached lookups on this road";
  TempFolder folder;
  folder.file("new.txt", "n");
  const auto root = folder.open_dir();
  const auto known = KnownFiles::new_folder();
  resolve(root.get(), split("new.txt"), false);
  const auto cached = cached_answer(root.get(), known, split("new.txt"), false);
  ASSERT_TRUE(cached);
  EXPECT_EQ(summary(*cached), "file text/plain 1");
  EXPECT_FALSE(KnownFiles::find(known, "new.txt"));
}

TEST(KnownFiles, StartsOverPastItsBounds) {
  struct Case {
    std::size_t path_length, count;
  } cases[] = {
      {8, KnownFiles::max_entries + 1},                                    // too many entries
      {4000, KnownFiles::max_bytes / (4000 + sizeof(std::uint64_t)) + 1},  // too many bytes
  };
  const DirStamp stamp{1, 2, 3};
  for (const auto& c : cases) {
    const auto folder = KnownFiles::new_folder();
    const auto path = [&](std::size_t i) {
      auto text = std::to_string(i);
      text.resize(c.path_length, 'x');
      return text;
    };
    for (std::size_t i = 0; i < c.count; ++i) KnownFiles::add(folder, path(i), stamp);
    EXPECT_FALSE(KnownFiles::find(folder, path(0))) << c.path_length;
    EXPECT_EQ(KnownFiles::find(folder, path(c.count - 1)), stamp) << c.path_length;
    KnownFiles::forget(folder, path(c.count - 1));
    EXPECT_FALSE(KnownFiles::find(folder, path(c.count - 1))) << c.path_length;
  }
  EXPECT_FALSE(KnownFiles::find(KnownFiles::new_folder(), "0xxxxxxx")) << "folders never share entries";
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
  const tessary::test::OwnMounts mounts;  // the mount below reaches no other test
  if (!mounts.ready()) GTEST_SKIP() << "no mount namespace of this test's own";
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
  const auto known = KnownFiles::new_folder();
  for (const auto* path : {"inner/page.txt", "inner/", "outer.txt"}) {
    const auto segments = split(path);
    const bool slash = std::string_view(path).ends_with('/');
    resolve(root.get(), segments, slash);  // fills the caches
  }
  EXPECT_FALSE(resolve_cached(root.get(), known, split("inner/page.txt"), false));
  EXPECT_FALSE(resolve_cached(root.get(), known, split("inner"), false));
  const auto outer = cached_answer(root.get(), known, split("outer.txt"), false);
  ASSERT_TRUE(outer);
  EXPECT_EQ(summary(*outer), "file text/plain 5");
  EXPECT_EQ(summary(resolve(root.get(), split("inner/page.txt"), false)), "file text/plain 4");
}

// The kernel's interfaces across a mount (a preview of `/` reaching /proc) list sizes that are
// not their content: neither their files nor their folders are served, on either road, while
// another file system mounted inside is.
TEST(Resolve, AKernelInterfaceMountedInsideIsNotServed) {
  const tessary::test::OwnMounts mounts;
  if (!mounts.ready()) GTEST_SKIP() << "no mount namespace of this test's own";
  TempFolder folder;
  folder.dir("kernel");
  if (::mount("/proc", (folder.path() / "kernel").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    GTEST_SKIP() << "cannot bind /proc here";
  folder.file("outer.txt", "outer");
  const auto root = folder.open_dir();
  const auto known = KnownFiles::new_folder();
  for (const auto* path :
       {"kernel/cpuinfo", "kernel/version", "kernel/sys/kernel/hostname", "kernel/", "kernel/sys/"}) {
    const bool slash = std::string_view(path).ends_with('/');
    EXPECT_EQ(summary(resolve(root.get(), split(path), slash)), "404") << path;
    if (cached_lookups_enabled()) {
      EXPECT_FALSE(resolve_cached(root.get(), known, split(path), slash)) << path;  // left to the pool
    }
  }
  EXPECT_EQ(summary(resolve(root.get(), split("outer.txt"), false)), "file text/plain 5");
}
