// The pure parts of live mode: the script compiled in, the gathering of a burst, and the table
// of watched folders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "live/gathering.hpp"
#include "live/live_script.hpp"
#include "live/watched_dirs.hpp"

using namespace tessary::core;
using namespace std::chrono_literals;

namespace {

TEST(LiveScript, IsItsSourceFileByteForByte) {
  std::ifstream file(TESSARY_SOURCE_DIR "/web/injected/live.js", std::ios::binary);
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(live_script, text.str());
  EXPECT_EQ(live_script.data()[live_script.size()], '\0');
}

// Steps: 'p' a served path changed, 's' another file of a watched folder changed (a new one
// each time), 'l' the same other file changed again, 't' the event was taken; at milliseconds
// from the start.
struct Step {
  char what;
  int ms;
};

std::vector<Step> every(char what, int from_ms, int to_ms, int step_ms) {
  std::vector<Step> steps;
  for (int ms = from_ms; ms <= to_ms; ms += step_ms) steps.push_back({what, ms});
  return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Gathering, IsDueAfterItsQuietTimeWhichIsLongerForABuild) {
  const Gathering::clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::optional<int> due_ms;
  };
  const Case cases[] = {
      {"one change", {{'p', 0}}, 50},
      {"quiet restarts with each change", {{'p', 0}, {'p', 30}, {'p', 60}}, 110},
      {"a burst over before 300 ms is no build", every('p', 0, 280, 40), 330},
      {"a burst still running at 300 ms is a build's", every('p', 0, 320, 40), 620},
      {"a build's waits at most 5 s", every('p', 0, 6000, 40), 5000},
      {"other files keep a burst running", {{'p', 0}, {'s', 40}, {'s', 80}}, 130},
      {"and make it a build's", every('s', 0, 280, 40) + std::vector<Step>{{'p', 320}}, 620},
      {"other files alone are never due", every('s', 0, 400, 40), std::nullopt},
      {"a change long after other files is a burst of its own", {{'s', 0}, {'p', 100}}, 150},
      {"one other file written again and again keeps no burst running",
       every('l', 0, 1000, 20) + std::vector<Step>{{'p', 1010}, {'l', 1020}, {'l', 1040}, {'l', 1060}}, 1070},
      {"a save soon after an event is a burst of its own", {{'p', 0}, {'t', 50}, {'p', 120}}, 170},
      {"a save after a build's event is a short burst",
       every('p', 0, 400, 40) + std::vector<Step>{{'t', 700}, {'p', 800}}, 850},
  };
  for (const auto& c : cases) {
    Gathering gathering;
    EXPECT_FALSE(gathering.due()) << c.what;
    int other = 0;
    for (const auto& step : c.steps) {
      const auto at = t0 + std::chrono::milliseconds(step.ms);
      if (step.what == 'p') gathering.add({"/a.css"}, at);
      if (step.what == 's') gathering.stir("1/chunk" + std::to_string(other++) + ".js", at);
      if (step.what == 'l') gathering.stir("1/build.log", at);
      if (step.what == 't') {
        ASSERT_TRUE(gathering.due()) << c.what;
        ASSERT_LE(*gathering.due(), at) << c.what << ": published before it was due";
        gathering.take();
      }
    }
    const auto due = gathering.due();
    if (c.due_ms)
      EXPECT_EQ(due, t0 + std::chrono::milliseconds(*c.due_ms)) << c.what;
    else
      EXPECT_FALSE(due) << c.what;
  }
}

TEST(Gathering, NamesEachPathOnceAndStartsAgainEmpty) {
  Gathering gathering;
  gathering.add({"/b.html", "/a.css"}, {});
  gathering.add({"/a.css"}, {});
  gathering.add({}, {});
  EXPECT_EQ(gathering.take(), (std::vector<std::string>{"/a.css", "/b.html"}));
  EXPECT_FALSE(gathering.due());
  EXPECT_TRUE(gathering.take().empty());
}

TEST(Gathering, TooManyPathsOrBytesBecomeTheWholeSite) {
  Gathering many;
  for (std::size_t i = 0; i <= Gathering::most_paths; ++i) many.add({"/f" + std::to_string(i)}, {});
  EXPECT_EQ(many.take(), std::vector<std::string>{""});
  Gathering long_names;
  for (char c = 'a'; c < 'a' + 9; ++c) long_names.add({"/" + std::string(8000, c)}, {});
  EXPECT_EQ(long_names.take(), std::vector<std::string>{""});
  long_names.add({"/a.css"}, {});
  EXPECT_EQ(long_names.take(), std::vector<std::string>{"/a.css"});
}

TEST(WatchedDirs, ChangesNameOnlyWhatWasServed) {
  WatchedDirs dirs;
  dirs.add("/", 1, WatchedDirs::served_at(0));
  dirs.add("/docs/", 2, WatchedDirs::served_at(0));
  dirs.record("/style.css", "/", "style.css");
  dirs.record("/docs/", "/docs/", std::nullopt);  // its listing
  dirs.record("/later/x.html", "/", "later");     // missing: the first name that was not there

  struct Case {
    int wd;
    const char* name;
    bool entries;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {1, "style.css", false, {"/style.css"}},
      {1, "other.css", true, {}},        // never served
      {1, ".style.css.swp", true, {}},   // hidden names never
      {1, "later", true, {"/later"}},    // a folder came where a page was missing
      {2, "new.txt", true, {"/docs/"}},  // the listing shows it
      {2, "new.txt", false, {}},         // a write does not change the listing
      {2, "", false, {"/docs"}},         // the folder itself went
      {1, "", false, {""}},              // the root itself went: everything
      {9, "style.css", false, {}},       // not ours
  };
  for (const auto& c : cases)
    EXPECT_EQ(dirs.changed(c.wd, c.name, c.entries), c.paths) << c.wd << ' ' << c.name;
}

TEST(WatchedDirs, KnowsARequestAgainOnlyUntilItsFolderGoes) {
  WatchedDirs dirs;
  dirs.add("/a/", 1, WatchedDirs::served_at(0));
  dirs.record("/a/x.png", "/a/", "x.png");
  EXPECT_TRUE(dirs.touch("/a/x.png", 1));
  EXPECT_FALSE(dirs.touch("/a/y.png", 1));
  dirs.lost(1);
  EXPECT_FALSE(dirs.touch("/a/x.png", 1));
  EXPECT_FALSE(dirs.knows("/a/"));
  EXPECT_TRUE(dirs.changed(1, "x.png", false).empty());
}

TEST(WatchedDirs, IsBoundedAndDropsTheLeastRecentlyServedFirst) {
  WatchedDirs dirs(3);
  EXPECT_TRUE(dirs.add("/a/", 1, WatchedDirs::served_at(10)).empty());
  dirs.record("/a/i.html", "/a/", "i.html");
  EXPECT_TRUE(dirs.add("/b/", 2, WatchedDirs::served_at(11)).empty());
  EXPECT_TRUE(dirs.add("/c/", 3, WatchedDirs::served_at(12)).empty());
  dirs.touch("/a/i.html", 13);  // a is now the most recent; b the least
  EXPECT_EQ(dirs.add("/d/", 4, WatchedDirs::served_at(14)), std::vector<int>{2});
  EXPECT_EQ(dirs.size(), 3u);
  EXPECT_TRUE(dirs.knows("/a/"));
  EXPECT_FALSE(dirs.knows("/b/"));
  // A folder held without a watch counts toward the bound but frees none.
  EXPECT_EQ(dirs.add("/e/", -1, WatchedDirs::served_at(15)), std::vector<int>{3});
  EXPECT_EQ(dirs.watch_count(), 2u);
}

TEST(WatchedDirs, AFolderWithManyServedNamesNamesEveryChange) {
  WatchedDirs dirs;
  dirs.add("/", 1, WatchedDirs::served_at(0));
  for (std::size_t i = 0; i <= WatchedDirs::most_names; ++i) {
    const std::string name = "f" + std::to_string(i);
    dirs.record("/" + name, "/", name);
  }
  EXPECT_EQ(dirs.changed(1, "never-served.txt", false), std::vector<std::string>{"/never-served.txt"});
}

TEST(WatchedDirs, LongMissingNamesAreBoundedInBytes) {
  // Missing names can be as long as a request path: the bytes held are bounded, not just the count.
  WatchedDirs dirs;
  const std::size_t folders = WatchedDirs::most_name_bytes / (100 * 8000) + 2;
  for (std::size_t d = 0; d < folders; ++d) {
    const std::string key = "/d" + std::to_string(d) + "/";
    dirs.add(key, static_cast<int>(d), WatchedDirs::served_at(0));
    for (int i = 0; i < 100; ++i) {
      const std::string name = std::to_string(i) + std::string(8000, 'x');
      dirs.record(key + name, key, name);
    }
  }
  const std::string last = "/d" + std::to_string(folders - 1) + "/";
  EXPECT_EQ(dirs.changed(static_cast<int>(folders - 1), "anything", false),
            std::vector<std::string>{last + "anything"});
  EXPECT_TRUE(dirs.changed(0, "anything", false).empty());
}

}  // namespace
