// The hot files' share of the user's watches, against limits set in the user namespace this
// binary enters at start: at most 1,024 watches, never more than an eighth of the limit, and
// a file that cannot be watched is served but not kept.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <fstream>
#include <string>
#include <vector>

#include "folder_fixture.hpp"
#include "handler_harness.hpp"
#include "hot_files_probe.hpp"
#include "own_mounts.hpp"
#include "site/hot_files.hpp"

using namespace tessary::core;
using namespace tessary::test;

namespace {

const char* const watch_limit_file = "/proc/sys/user/max_inotify_watches";

// The initial namespace maps every id; one of our own maps only ours.
bool in_own_user_namespace() {
  std::ifstream map("/proc/self/uid_map");
  std::string inside, outside, count;
  map >> inside >> outside >> count;
  return count != "4294967295";
}

void set_system_limit(std::size_t watches) {
  std::ofstream out(watch_limit_file);
  out << watches;
  out.flush();
  ASSERT_TRUE(out) << "the user namespace's watch limit cannot be set here";
}

// The watches of the tables' own instances.
std::size_t table_watches() {
  std::size_t n = 0;
  for (const int fd : HotFilesProbe::inotify_descriptors()) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) n += line.starts_with("inotify wd:") ? 1 : 0;
  }
  return n;
}

// A file `depth` folders deep, its path segments and its request target.
struct Deep {
  Segments segments;
  std::string target;
};
Deep deep_file(const TempFolder& folder, const std::string& top, std::size_t depth) {
  Deep deep;
  std::string rel = top;
  deep.segments.push_back(top);
  for (std::size_t i = 1; i < depth; ++i) {
    rel += "/d" + std::to_string(i);
    deep.segments.push_back("d" + std::to_string(i));
  }
  folder.dir(rel);
  folder.file(rel + "/f.txt", top);
  deep.segments.push_back("f.txt");
  deep.target = "/" + rel + "/f.txt";
  return deep;
}

class HotFilesWatchBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_own_user_namespace()) GTEST_SKIP() << "not in a user namespace of its own";
    if (!cached_lookups_enabled() || !cached_road(folder.open_dir().get()))
      GTEST_SKIP() << "no cached lookups for this folder here";
  }
  void TearDown() override { HotFiles::drop_all(); }

  bool held(const Segments& segments) const {
    return server->on_worker(
        [&] { return HotFiles::find(server->settings().folder_number, segments, false).has_value(); });
  }
  // Asks until the file is held, a few times at most: a lookup the kernel's caches cannot
  // answer at that moment goes to the pool and keeps nothing. That happens whenever a mount
  // changes anywhere on the machine during the lookup (the kernel's lockless walk gives way),
  // as the namespaces other tests make and leave do; a namespace of our own cannot stop it.
  bool kept(const Deep& file) const {
    for (int i = 0; i < 20; ++i)
      if (server->get(file.target).status == 200 && held(file.segments)) return true;
    return false;
  }

  OwnMounts mounts;  // a mount elsewhere drops every kept file
  TempFolder folder;
  std::unique_ptr<HandlerHarness> server =
      std::make_unique<HandlerHarness>(folder.shared_root(), false, 1, true);
};

}  // namespace

// Files each 20 watches deep in folders of their own: the table keeps the newest within its
// budget, whichever bound is the lower.
TEST_F(HotFilesWatchBudget, TheTablesWatchesStayWithinAnEighthOfTheLimitAndAtMost1024) {
  constexpr std::size_t depth = 19;  // 19 folders and the file: 20 watches each, and the root
  std::vector<Deep> files;
  for (std::size_t i = 0; i < HotFiles::max_files; ++i)
    files.push_back(deep_file(folder, "t" + std::to_string(i), depth));
  struct Case {
    std::size_t system_limit;
    std::size_t budget;
  } cases[] = {{100'000, 1024}, {800, 100}};
  for (const auto& c : cases) {
    set_system_limit(c.system_limit);
    HotFiles::drop_all();  // the budget is read again once nothing is held
    for (const auto& file : files) ASSERT_TRUE(kept(file)) << file.target;  // the newest is always kept
    const std::size_t watches = table_watches();
    EXPECT_LE(watches, c.budget) << "limit " << c.system_limit;
    EXPECT_GE(watches, c.budget / 2) << "limit " << c.system_limit << ": the budget went unused";
    EXPECT_TRUE(held(files.back().segments)) << "limit " << c.system_limit;
    EXPECT_LT(HotFiles::size(), HotFiles::max_files) << "limit " << c.system_limit;
  }
}

// A file the table cannot watch is answered all the same, and left unkept with no watch
// placed for it: deeper than the budget allows, or with the user's watches all taken.
TEST_F(HotFilesWatchBudget, AFileThatCannotBeWatchedIsServedButNotKept) {
  set_system_limit(80);  // a budget of 10
  const Deep shallow = deep_file(folder, "shallow", 1);
  const Deep too_deep = deep_file(folder, "deep", 9);  // 10 segments: 12 watches at most
  folder.dir("other");
  for (int i = 0; i < 80; ++i) folder.file("other/" + std::to_string(i), "");

  struct Case {
    const char* what;
    const Deep& file;
    bool hog;  // another program holds every watch the user may have
  } cases[] = {{"deeper than the budget", too_deep, false}, {"no watch left", shallow, true}};
  for (const auto& c : cases) {
    HotFiles::drop_all();
    UniqueFd hog(c.hog ? ::inotify_init1(IN_CLOEXEC) : -1);
    if (c.hog) {
      ASSERT_TRUE(hog) << c.what;
      int placed = 0;
      for (int i = 0; i < 80; ++i) {
        const auto path = (folder.path() / "other" / std::to_string(i)).string();
        placed += ::inotify_add_watch(hog.get(), path.c_str(), IN_ATTRIB) >= 0 ? 1 : 0;
      }
      ASSERT_EQ(placed, 80) << c.what;
    }
    for (int i = 0; i < 2; ++i) {
      const auto answer = server->get(c.file.target);
      EXPECT_EQ(answer.status, 200u) << c.what;
      EXPECT_EQ(answer.body, c.file.segments.front()) << c.what;
    }
    EXPECT_FALSE(held(c.file.segments)) << c.what;
    EXPECT_EQ(table_watches(), 0u) << c.what << ": a watch of a file not kept stayed";
  }
  // With the watches back, the same file is kept.
  HotFiles::drop_all();
  EXPECT_TRUE(kept(shallow));
}
