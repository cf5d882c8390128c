#include "site/hot_files.hpp"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_ceiling.hpp"
#include "folder_fixture.hpp"
#include "handler_harness.hpp"
#include "hot_files_probe.hpp"
#include "loopback_client.hpp"
#include "own_mounts.hpp"
#include "run_sync.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
using namespace tessary::test;
namespace fs = std::filesystem;

namespace {

// Descriptors of this process open on anything beneath dir.
std::size_t open_beneath(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec))
    if (fs::read_symlink(fd.path(), ec).string().starts_with(dir.string() + "/")) ++n;
  return n;
}

class HotFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cached_lookups_enabled() || !cached_road(folder.open_dir().get()))
      GTEST_SKIP() << "no cached lookups for this folder here";
    HotFiles::drop_all();
    folder.file("page.html", "<p>one</p>");
    folder.dir("d/e");
    folder.file("d/e/f.txt", "deep");
    folder.file("d/index.html", "<p>index</p>");
  }

  // Whether the request's file is held now; asked on the worker, as requests ask.
  bool held(const Segments& segments, bool trailing_slash = false) const {
    return server->on_worker([&] {
      return HotFiles::find(server->settings().folder_number, segments, trailing_slash).has_value();
    });
  }
  // Asks for the target until its file is held, three times at most: a lookup the kernel's
  // caches cannot answer at that moment (a mount anywhere on the machine racing it) goes to
  // the pool and keeps nothing.
  bool kept(const std::string& target, const Segments& segments, bool trailing_slash = false) const {
    for (int i = 0; i < 3; ++i) {
      if (server->get(target).status != 200) return false;
      if (held(segments, trailing_slash)) return true;
    }
    return false;
  }

  // Any mount or unmount drops every kept file: the machine's own are kept out, and the
  // tests' own stay in.
  OwnMounts mounts;
  TempFolder folder;
  std::unique_ptr<HandlerHarness> server =
      std::make_unique<HandlerHarness>(folder.shared_root(), false, 1, true);
};

}  // namespace

// A hit answers exactly what a lookup answers, headers and bytes, for whole files, ranges,
// HEAD and index pages.
TEST_F(HotFilesTest, AHitAnswersByteForByteWhatTheLookupDid) {
  const http::fields whole = host();
  const http::fields ranged = [] {
    auto h = host();
    h.set(http::field::range, "bytes=1-3");
    return h;
  }();
  const http::fields beyond = [] {
    auto h = host();
    h.set(http::field::range, "bytes=100-");
    return h;
  }();
  for (const char* target : {"/page.html", "/d/", "/d/e/f.txt", "/d/index.html/"}) {
    for (const auto* headers : {&whole, &ranged, &beyond}) {
      HotFiles::drop_all();
      const auto looked_up = server->get(target, *headers);
      const auto hit = server->get(target, *headers);
      EXPECT_EQ(hit.status, looked_up.status) << target;
      EXPECT_EQ(hit.headers, looked_up.headers) << target;
      EXPECT_EQ(hit.body, looked_up.body) << target;
      EXPECT_EQ(server->head(target, *headers).headers, looked_up.headers) << target;
    }
  }
  EXPECT_TRUE(kept("/d/index.html/", {"d", "index.html"}, true));
  EXPECT_TRUE(kept("/page.html", {"page.html"}));
  EXPECT_TRUE(kept("/d/", {"d"}, true));
  EXPECT_EQ(server->get("/d").status, 308u);
  EXPECT_FALSE(held({"d"})) << "a redirect is not a file";
}

// Each way a path can change is seen by the very next request.
TEST_F(HotFilesTest, EveryChangeOnThePathIsSeenByTheNextRequest) {
  const auto at = [&](const std::string& rel) { return (folder.path() / rel).string(); };
  struct Case {
    const char* what;
    const char* target;
    std::function<void()> change;
    unsigned status;
    std::string body;
  } cases[] = {
      {"replaced by rename", "/page.html",
       [&] {
         folder.file("new.tmp", "<p>two</p>");
         fs::rename(at("new.tmp"), at("page.html"));
       },
       200, "<p>two</p>"},
      {"removed", "/page.html", [&] { fs::remove(at("page.html")); }, 404, "Not Found"},
      {"renamed to a dot name", "/page.html", [&] { fs::rename(at("page.html"), at(".page.html")); }, 404,
       "Not Found"},
      {"truncated in place", "/page.html", [&] { fs::resize_file(at("page.html"), 3); }, 200, "<p>"},
      {"rewritten in place, longer", "/page.html",
       [&] { std::ofstream(at("page.html"), std::ios::in | std::ios::out) << "<p>ONE</p> and more"; }, 200,
       "<p>ONE</p> and more"},
      {"a directory on the path renamed", "/d/e/f.txt", [&] { fs::rename(at("d"), at("d2")); }, 404,
       "Not Found"},
      {"a directory on the path renamed to a dot name", "/d/e/f.txt",
       [&] { fs::rename(at("d/e"), at("d/.e")); }, 404, "Not Found"},
      {"a directory on the path replaced by a link", "/d/e/f.txt",
       [&] {
         fs::rename(at("d"), at("d2"));
         fs::create_directory_symlink("d2", at("d"));
       },
       404, "Not Found"},
      {"a deeper directory replaced by another", "/d/e/f.txt",
       [&] {
         folder.dir("x");
         folder.file("x/f.txt", "other");
         fs::rename(at("d/e"), at("old-e"));
         fs::rename(at("x"), at("d/e"));
       },
       200, "other"},
      {"the index page removed", "/d/", [&] { fs::remove(at("d/index.html")); }, 200, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(server->get(c.target).status, 200u) << c.what;
    ASSERT_EQ(server->get(c.target).status, 200u) << c.what;  // now from the table
    c.change();
    const auto a = server->get(c.target);
    EXPECT_EQ(a.status, c.status) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body) << c.what;
    }
    if (a.from_file) {
      EXPECT_EQ(a.value("content-length"), std::to_string(a.body.size())) << c.what;
    }
    // Put back as it was for the next case.
    std::error_code ignored;
    for (const char* name : {"d", "d2", "old-e", "page.html", ".page.html", "x"})
      fs::remove_all(at(name), ignored);
  }
  SetUp();
  EXPECT_EQ(server->get("/d/").body, "<p>index</p>");
}

// Permissions: a file or a directory on its path made unreadable, by its mode or by a new
// owner, is refused at once.
TEST_F(HotFilesTest, PermissionsTakenAwayAreSeenByTheNextRequest) {
  // The server reads as nobody; the owner's bits alone let nobody in, or no bit does.
  constexpr uid_t nobody = 65534;
  if (::geteuid() == 0) {
    server->on_worker([] { return ::setfsuid(nobody); });
    server->on_pool([] { return ::setfsuid(nobody); });
  }
  struct Way {
    const char* what;
    bool needs_root;
    void (*before)(const char* path, bool dir);
    void (*take_away)(const char* path, bool dir);
  } ways[] = {
      {"mode", false, [](const char*, bool) {}, [](const char* path, bool) { ::chmod(path, 0); }},
      {"owner", true,
       [](const char* path, bool dir) {
         ::chown(path, nobody, nobody);
         ::chmod(path, dir ? 0700 : 0600);
       },
       [](const char* path, bool) { ::chown(path, 0, 0); }},
  };
  for (const auto& way : ways) {
    if (way.needs_root && ::geteuid() != 0) continue;
    for (const char* locked : {"top/e/f.txt", "top/e", "top"}) {
      // A tree of its own each time: one file changed over and over is kept no more.
      const std::string top = std::string(way.what) + "-" + std::to_string(std::strlen(locked));
      folder.dir(top + "/e");
      folder.file(top + "/e/f.txt", "deep");
      const auto path = folder.path() / (top + (locked + 3));
      const bool dir = fs::is_directory(path);
      way.before(path.c_str(), dir);
      const std::string target = "/" + top + "/e/f.txt";
      ASSERT_EQ(server->get(target).body, "deep") << way.what << " " << locked;
      ASSERT_TRUE(kept(target, {top, "e", "f.txt"})) << way.what << " " << locked;
      way.take_away(path.c_str(), dir);
      EXPECT_EQ(server->get(target).status, 403u) << way.what << " " << locked;
    }
  }
}

// A file system mounted over a directory on the path is no change inotify reports; the
// mount table is watched instead.
TEST_F(HotFilesTest, AMountOverADirectoryOnThePathIsSeenByTheNextRequest) {
  if (!mounts.ready()) GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN)";
  ASSERT_EQ(server->get("/d/e/f.txt").body, "deep");
  ASSERT_EQ(server->get("/d/e/f.txt").body, "deep");
  const auto over = folder.path() / "d";
  if (::mount("tessary-test", over.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount here (needs root in a mount namespace that allows it)";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{over.string()};
  EXPECT_EQ(server->get("/d/e/f.txt").status, 404u);
}

// An unmount anywhere closes every kept file too, also one far from the unmounted place (a
// lookup that crossed a mount would not have been kept, so only the mount table tells).
TEST_F(HotFilesTest, AnUnmountAnywhereClosesTheKeptFiles) {
  if (!mounts.ready()) GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN)";
  folder.dir("elsewhere");
  const auto elsewhere = folder.path() / "elsewhere";
  if (::mount("tessary-test", elsewhere.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount here";
  ASSERT_TRUE(kept("/page.html", {"page.html"}));
  ASSERT_TRUE(kept("/d/e/f.txt", {"d", "e", "f.txt"}));
  ASSERT_EQ(::umount2(elsewhere.c_str(), 0), 0);
  EXPECT_FALSE(held({"page.html"}));
  EXPECT_EQ(HotFiles::size(), 0u);
  EXPECT_EQ(open_beneath(folder.path()), 0u);
  EXPECT_EQ(server->get("/page.html").body, "<p>one</p>");
}

// A file renamed over again and again (a build watcher) is served as it now is each time;
// once it has been dropped more than a few times in a second the table stops keeping it
// for a while, and keeps its inotify instance meanwhile.
TEST_F(HotFilesTest, AFileThatKeepsChangingIsLeftToThePlainLookupForAWhile) {
  const auto page = folder.path() / "page.html";
  const auto renamed_over = [&](int i) {
    folder.file("new.tmp", "<p>" + std::to_string(i) + "</p>");
    fs::rename(folder.path() / "new.tmp", page);
  };
  ASSERT_TRUE(kept("/page.html", {"page.html"}));
  const auto instances = HotFilesProbe::inotify_descriptors();
  ASSERT_EQ(instances.size(), 1u);
  std::vector<bool> was_kept;
  for (int i = 0; i < 8; ++i) {
    renamed_over(i);
    ASSERT_EQ(server->get("/page.html").body, "<p>" + std::to_string(i) + "</p>") << i;
    was_kept.push_back(kept("/page.html", {"page.html"}));
  }
  EXPECT_TRUE(was_kept[0]) << "one change is no churn";
  EXPECT_FALSE(was_kept.back()) << "still kept after eight changes";
  EXPECT_TRUE(std::ranges::is_sorted(was_kept, std::greater<>())) << "kept again within the second";
  EXPECT_EQ(HotFiles::size(), 0u);
  EXPECT_EQ(HotFilesProbe::inotify_descriptors(), instances) << "the instance went with the last file";

  // Left alone for a while, it is kept again.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(server->get("/page.html").body, "<p>7</p>");
  EXPECT_TRUE(kept("/page.html", {"page.html"}));
}

// More events than the queue holds: the kernel drops the rest and says so, and everything
// held goes, also files no event named.
TEST_F(HotFilesTest, AQueueOverflowDropsEverything) {
  std::size_t queue = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  ASSERT_GT(queue, 0u);
  ASSERT_TRUE(kept("/page.html", {"page.html"}));
  ASSERT_TRUE(kept("/d/e/f.txt", {"d", "e", "f.txt"}));
  // Two events (made, removed) per name in d/e, a watched directory.
  const auto flood = folder.path() / "d/e";
  for (std::size_t i = 0; i < queue / 2 + 16; ++i) {
    const auto name = (flood / std::to_string(i)).string();
    ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::unlink(name.c_str());
  }
  EXPECT_FALSE(held({"page.html"})) << "dropped though no event named it";
  EXPECT_EQ(server->get("/page.html").body, "<p>one</p>");
  EXPECT_TRUE(kept("/page.html", {"page.html"}));
}

// At most max_files are held, the least recently used going first; a stopped folder leaves
// no descriptor of its files open.
TEST_F(HotFilesTest, TheTableIsBoundedAndAStoppedFolderLeavesNoDescriptor) {
  constexpr std::size_t newcomers = 20;  // past a full table
  constexpr std::size_t files = HotFiles::max_files + newcomers;
  // Made first: a change in their directory would drop them all.
  folder.dir("many");
  for (std::size_t i = 0; i < files; ++i)
    folder.file("many/" + std::to_string(i) + ".txt", std::to_string(i));
  // Each newcomer is kept at its first request: the removal of the oldest one's watch is no
  // change (counting it missed every other newcomer). A lookup the kernel's caches cannot
  // answer at that moment (a mount anywhere on the machine racing it) goes to the pool and
  // keeps nothing, so a few misses may happen.
  std::vector<std::string> missed;
  for (std::size_t i = 0; i < files; ++i) {
    const auto name = std::to_string(i) + ".txt";
    ASSERT_EQ(server->get("/many/" + name).body, std::to_string(i));
    if (i >= HotFiles::max_files && !held({"many", name})) missed.push_back(name);
    if (i == HotFiles::max_files - 1) {
      ASSERT_EQ(server->get("/many/0.txt").body, "0");  // used again, so not among the oldest
    }
  }
  EXPECT_LT(missed.size(), newcomers / 4)
      << "not kept at their first request: " << testing::PrintToString(missed);
  // A miss left the table one short (the oldest went before the walk): the last is asked
  // for until it is kept.
  const auto last = std::to_string(files - 1) + ".txt";
  EXPECT_TRUE(kept("/many/" + last, {"many", last}));
  EXPECT_EQ(HotFiles::size(), HotFiles::max_files);
  EXPECT_FALSE(held({"many", "1.txt"}));
  EXPECT_TRUE(held({"many", "0.txt"}));
  // An answer's own descriptor (its lookup's, when the file was kept from a second one) is
  // closed once it has been sent.
  EXPECT_TRUE(eventually([&] { return open_beneath(folder.path()) == HotFiles::max_files; }))
      << open_beneath(folder.path());

  server.reset();
  EXPECT_EQ(HotFiles::size(), 0u);
  EXPECT_EQ(open_beneath(folder.path()), 0u);
}

// With the descriptor table full, a held file is still answered; a request that needs a
// descriptor gets the table's back, and without one left it is 503, never 404.
TEST_F(HotFilesTest, AFullDescriptorTableTakesTheTablesDescriptorsFirst) {
  if (sanitizers_need_descriptors) GTEST_SKIP() << needs_free_descriptors;
  ASSERT_TRUE(kept("/page.html", {"page.html"}));
  {
    DescriptorCeiling ceiling(0);
    std::vector<UniqueFd> rest;
    take_every_free_descriptor(rest);
    EXPECT_EQ(server->get("/page.html").body, "<p>one</p>") << "held: no descriptor needed";
    // The table gives back what it held (the file's, its instance's, the mount table's):
    // enough for the three this request needs.
    EXPECT_EQ(server->get("/d/e/f.txt").body, "deep");
    EXPECT_EQ(HotFiles::size(), 0u);
    take_every_free_descriptor(rest);
    const auto a = server->get("/d/e/f.txt");
    EXPECT_EQ(a.status, 503u);
    EXPECT_EQ(a.value("retry-after"), "1");
  }
  EXPECT_EQ(server->get("/d/e/f.txt").body, "deep");
}

// A full descriptor table at accept, with no request to answer 503, also gets the kept files'
// descriptors back.
TEST(HotFilesAtAccept, AFullDescriptorTableClosesTheKeptFiles) {
  if (sanitizers_need_descriptors) GTEST_SKIP() << needs_free_descriptors;
  OwnMounts mounts;
  TempFolder folder;
  if (!cached_lookups_enabled() || !cached_road(folder.open_dir().get()))
    GTEST_SKIP() << "no cached lookups for this folder here";
  folder.file("a.txt", "a");
  Runtime rt{2, 2};
  PreviewManager manager{rt};
  const auto started = run_sync(rt.executor(), manager.start(folder.path().string(), Scope::local));
  ASSERT_TRUE(started);
  const auto port = started->port;
  // Asked on one connection kept open, so that no connection of the server closes meanwhile
  // and frees a descriptor (a new one only if the server closed it).
  UniqueFd client;
  ASSERT_TRUE(eventually([&] {
    if (!client) client = connect_loopback(port, 1s);
    if (!send_text(client.get(), request("GET", "/a.txt", port)) || !read_answer(client.get())) {
      client = UniqueFd{};
      return false;
    }
    return HotFiles::size() > 0;
  }));
  // The answer's own descriptor (the lookup's, not the kept one) is closed once sent.
  ASSERT_TRUE(eventually([&] { return open_beneath(folder.path()) == HotFiles::size(); }));
  {
    // One connection waits in the backlog while the table is full: the server's accept of it
    // fails. Should a descriptor the server was still closing let that accept through, the
    // table is filled again for the next.
    DescriptorCeiling ceiling(0);
    std::vector<UniqueFd> rest, waiting;
    bool dropped = false;
    for (int round = 0; round < 3 && !dropped; ++round) {
      take_every_free_descriptor(rest);
      ASSERT_FALSE(rest.empty());
      rest.pop_back();
      waiting.push_back(connect_loopback(port, 1s));
      ASSERT_TRUE(waiting.back());
      dropped = eventually([] { return HotFiles::size() == 0; }, 1s);
    }
    EXPECT_TRUE(dropped) << "no request came to answer 503";
    EXPECT_EQ(open_beneath(folder.path()), 0u);
  }
  EXPECT_TRUE(eventually([&] { return get(port, "/a.txt").has_value(); }, 3s));
  run_sync(rt.executor(), manager.shutdown());
}
