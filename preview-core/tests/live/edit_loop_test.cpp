// Live previews through the loop their users run all day: folders rebuilt, swapped and saved
// at once, and live mode turned off while a page asks for its stream.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "folder_fixture.hpp"
#include "live/live_site.hpp"
#include "live_client.hpp"
#include "run_sync.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
using namespace std::chrono_literals;
using tessary::test::run_sync;
using tessary::test::TempFolder;
namespace fs = std::filesystem;

namespace {

using namespace tessary::test::live;

class EditLoop : public ::testing::Test {
 protected:
  void TearDown() override { run_sync(rt.executor(), manager.shutdown()); }

  Preview start(const fs::path& folder, bool live = true) {
    auto started = run_sync(rt.executor(), manager.start(folder.string(), Scope::local, live));
    EXPECT_TRUE(started.has_value());
    return started.value_or(Preview{});
  }

  Runtime rt{4, 2};
  PreviewManager manager{rt};
  TempFolder tmp;
};

TEST_F(EditLoop, AStreamAskedForWhileLiveIsTurnedOffNeverOutlivesIt) {
  auto site = LiveSite::create(tmp.shared_root(), rt.executor(), rt.blocking().get_executor());
  site->turn(true);
  // The handler saw the site live; then live went off before the stream was opened.
  ASSERT_TRUE(site->on());
  site->turn(false);
  EXPECT_EQ(site->open_stream(), nullptr);

  // Opened just before: it ends with the others.
  site->turn(true);
  auto stream = site->open_stream();
  ASSERT_NE(stream, nullptr);
  site->turn(false);
  EXPECT_EQ(run_sync(rt.executor(), stream->next(), 2s), std::nullopt);
  stream.reset();

  // On again, streams open again.
  site->turn(true);
  EXPECT_NE(site->open_stream(), nullptr);
  site->turn(false);
}

// The paths an event names.
std::vector<std::string> paths_of(const std::string& event) {
  std::vector<std::string> paths;
  const auto parsed = boost::json::parse(event);
  for (const auto& path : parsed.at("paths").as_array()) paths.emplace_back(path.as_string());
  return paths;
}

void wait_at_most(const Events& events, std::chrono::milliseconds limit) {
  const timeval tv{static_cast<time_t>(limit.count() / 1000),
                   static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(events.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// "rm -rf dist && mkdir dist && build": the preview serves the new build under the same
// record, answering 404 while nothing is there; a live one's pages reload once it is open.
// A folder moved away is told by the live preview's watch alone.
TEST_F(EditLoop, AFolderRemovedAndMadeAgainIsServedAgain) {
  struct Case {
    const char* name;
    bool live;
    bool moved;  // moved away instead of removed
  };
  const Case cases[] = {
      {"removed", false, false}, {"removed, live", true, false}, {"moved away, live", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder parent;
    const fs::path dist = parent.path() / "dist";
    parent.dir("dist");
    parent.file("dist/index.html", "<p>old</p>");
    parent.file("dist/a.css", "p{}");
    const auto preview = start(dist, c.live);
    std::optional<Events> events;
    if (c.live) events.emplace(preview.port);
    EXPECT_TRUE(ask(preview.port, "GET", "/")->body.starts_with("<p>old</p>"));
    EXPECT_EQ(ask(preview.port, "GET", "/a.css")->status, 200);
    if (c.live) settle(1);

    if (c.moved)
      fs::rename(dist, parent.path() / "dist.old");
    else
      fs::remove_all(dist);
    // Names the page: the folder's move, or (a folder held open tells its removal only once
    // closed) the removal of its files.
    const auto reloads = [&](std::initializer_list<std::string> any_of) {
      const auto event = events->next();
      if (!event) return false;
      const auto paths = paths_of(*event);
      return std::ranges::any_of(any_of,
                                 [&](const auto& path) { return std::ranges::count(paths, path) > 0; });
    };
    if (c.live) {
      EXPECT_TRUE(reloads({"", "/index.html"})) << "the folder went";
    }
    for (const char* path : {"/", "/a.css"}) EXPECT_EQ(ask(preview.port, "GET", path)->status, 404) << path;

    parent.dir("dist");
    parent.file("dist/index.html", "<p>new</p>");
    parent.file("dist/b.css", "p{}");
    EXPECT_TRUE(ask(preview.port, "GET", "/")->body.starts_with("<p>new</p>"));
    EXPECT_EQ(ask(preview.port, "GET", "/b.css")->status, 200);
    EXPECT_EQ(ask(preview.port, "GET", "/a.css")->status, 404);
    const auto listed = run_sync(rt.executor(), manager.list());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, preview.id);
    EXPECT_EQ(listed[0].port, preview.port);
    EXPECT_EQ(listed[0].path, preview.path);
    if (c.live) {
      EXPECT_TRUE(reloads({""})) << "one reload once open";
      // And the new folder is watched as the old one was.
      EXPECT_TRUE(ask(preview.port, "GET", "/")->body.starts_with("<p>new</p>"));
      settle(1);
      parent.file("dist/index.html", "<p>saved</p>");
      EXPECT_EQ(events->next(), R"({"paths":["/index.html"]})");
    }
    EXPECT_TRUE(run_sync(rt.executor(), manager.stop(preview.id)).has_value());
  }
}

// A build tool's atomic swap of its output: the new tree renamed over the old one's name.
// Whether the folder above is watched itself (case A) or only its parent is (case B), the
// swap names the tree, and the new tree's files are watched once served again.
TEST_F(EditLoop, AFolderSwappedInPlaceIsWatchedAfreshOnceServedAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> served;  // before the swap; the folders they watch
  };
  const Case cases[] = {{"the swapped folder watched", {"/site/index.html", "/site/css/a.css"}},
                        {"only its parent watched", {"/index.html", "/site/css/a.css"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.file("index.html", "<p>top</p>");
    for (const std::string build : {"site", "site.new"}) {
      folder.dir(build + "/css");
      folder.file(build + "/index.html", "<p>" + build + "</p>");
      folder.file(build + "/css/a.css", "p{}");
    }
    const auto preview = start(folder.path());
    Events events(preview.port);
    for (const auto& path : c.served) ASSERT_EQ(ask(preview.port, "GET", path)->status, 200) << path;
    settle(2);

    fs::rename(folder.path() / "site", folder.path() / "site.old");
    fs::rename(folder.path() / "site.new", folder.path() / "site");
    EXPECT_EQ(events.next(), R"({"paths":["/site"]})");
    for (const auto& path : c.served) ASSERT_EQ(ask(preview.port, "GET", path)->status, 200) << path;
    settle(2);  // the new folders, and none of the old ones

    folder.file("site/css/a.css", "p{color:blue}");
    EXPECT_EQ(events.next(), R"({"paths":["/site/css/a.css"]})");
    // The old tree is served no more: its saves name nothing.
    folder.file("site.old/css/a.css", "p{color:red}");
    std::this_thread::sleep_for(100ms);
    folder.file(c.served[0].substr(1), "<p>saved</p>");
    EXPECT_EQ(events.next(), R"({"paths":[")" + c.served[0] + R"("]})");
    EXPECT_TRUE(run_sync(rt.executor(), manager.stop(preview.id)).has_value());
  }
}

// The first answer of a folder comes before its watch; a save in between is told all the
// same. In batches, so that each event names a batch's paths one by one.
TEST_F(EditLoop, ASaveRightAfterAFoldersFirstAnswerIsNeverMissed) {
  const auto port = start(tmp.path()).port;
  Events events(port);
  wait_at_most(events, 1s);
  constexpr int rounds = 1000, batch = 50;
  for (int first = 0; first < rounds; first += batch) {
    std::set<std::string> unseen;
    for (int i = first; i < first + batch; ++i) {
      const std::string dir = "r" + std::to_string(i);
      tmp.dir(dir);
      tmp.file(dir + "/f.css", "p{}");
      ASSERT_EQ(ask(port, "GET", "/" + dir + "/f.css")->status, 200);
      // Saved as soon as the answer is in: in place, or renamed over it as editors do.
      if (i % 2 == 0) {
        tmp.file(dir + "/f.css", "p{color:red}");
      } else {
        tmp.file(dir + "/.f.css.tmp", "p{color:red}");
        fs::rename(tmp.path() / dir / ".f.css.tmp", tmp.path() / dir / "f.css");
      }
      unseen.insert("/" + dir + "/f.css");
    }
    while (!unseen.empty()) {
      const auto event = events.next();
      if (!event) break;
      for (const auto& path : paths_of(*event)) unseen.erase(path);
    }
    ASSERT_TRUE(unseen.empty()) << unseen.size() << " saves of rounds " << first << " to "
                                << first + batch - 1 << " never told, " << *unseen.begin() << " first";
  }
}

}  // namespace
