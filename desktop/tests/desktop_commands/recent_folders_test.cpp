#include "recent_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;

using List = std::vector<std::string>;

TEST(RecentFolders, TheNewestComesFirstOnceAndEightAreKept) {
  struct Case {
    const char* name;
    List before;
    std::string folder;
    List after;
  };
  const Case cases[] = {
      {"first", {}, "/a", {"/a"}},
      {"new in front", {"/a", "/b"}, "/c", {"/c", "/a", "/b"}},
      {"again moves to front", {"/a", "/b", "/c"}, "/c", {"/c", "/a", "/b"}},
      {"already newest", {"/a", "/b"}, "/a", {"/a", "/b"}},
      {"ninth drops the oldest",
       {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"},
       "/9",
       {"/9", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}},
      {"a full list's own folder drops nothing",
       {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"},
       "/8",
       {"/8", "/1", "/2", "/3", "/4", "/5", "/6", "/7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(with_recent(c.before, c.folder), c.after) << c.name;
}

TEST(RecentFolders, TheSavedListIsReadDefensively) {
  const std::pair<const char*, List> cases[] = {
      {R"(["/a","/b"])", {"/a", "/b"}},
      // Not a list, or a damaged one: what can be used is kept, in order.
      {R"({"a":1})", {}},
      {R"("/a")", {}},
      {R"(["/a",3,null,"relative","","/a","/b",["/c"]])", {"/a", "/b"}},
      {R"(["/1","/2","/3","/4","/5","/6","/7","/8","/9"])", {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}},
  };
  for (const auto& [text, list] : cases) {
    const auto value = boost::json::parse(text);
    EXPECT_EQ(recent_folders_from_json(&value), list) << text;
  }
  EXPECT_TRUE(recent_folders_from_json(nullptr).empty());
  const List round{"/srv/站点", "/home/u/a \"b\""};
  const auto written = recent_folders_to_json(round);
  EXPECT_EQ(recent_folders_from_json(&written), round);
}

TEST(RecentFolders, FoldersGoneFromDiskAreLeftOut) {
  const fs::path root = fs::temp_directory_path() / ("recent-folders-" + std::to_string(::getpid()));
  fs::create_directories(root / "kept");
  fs::create_directories(root / "removed");
  fs::create_directories(root / "also kept");
  std::ofstream(root / "file") << "x";
  fs::create_directory_symlink(root / "kept", root / "link");
  fs::remove(root / "removed");
  const List saved{(root / "kept").native(),    (root / "removed").native(),   (root / "file").native(),
                   (root / "missing").native(), (root / "also kept").native(), (root / "link").native()};
  EXPECT_EQ(still_present(saved),
            (List{(root / "kept").native(), (root / "also kept").native(), (root / "link").native()}));
  fs::remove_all(root);
}

// This run's starts come before the last run's list, which arrives once it has been checked.
TEST(RecentFolders, TheRunningListPutsThisRunFirst) {
  RecentFolders recent;
  recent.record("/now");
  recent.record("/srv/\xEF\xBF\xBD");  // named lossily by the core: the page could not hand it back
  recent.record("");
  recent.adopt_saved({"/old1", "/now", "/old2", "/3", "/4", "/5", "/6", "/7", "/8"});
  EXPECT_EQ(recent.list(), (List{"/now", "/old1", "/old2", "/3", "/4", "/5", "/6", "/7"}));
  recent.record("/old2");
  EXPECT_EQ(recent.list(), (List{"/old2", "/now", "/old1", "/3", "/4", "/5", "/6", "/7"}));
  recent.adopt_saved({"/x"});  // a second adoption never grows a full list
  EXPECT_EQ(recent.list().size(), 8u);
}

}  // namespace
}  // namespace tessary::desktop
