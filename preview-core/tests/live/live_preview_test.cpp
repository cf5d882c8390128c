// Live previews through the registry and a real socket: the tag, the script, the event
// stream, what is watched, and live mode turned on and off in place.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "folder_fixture.hpp"
#include "live/change_log.hpp"
#include "live/live_handler.hpp"
#include "live/live_script.hpp"
#include "live/live_site.hpp"
#include "live_client.hpp"
#include "live_site_probe.hpp"
#include "loopback_client.hpp"
#include "run_sync.hpp"
#include "tessary/core/connection_limits.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
using namespace std::chrono_literals;
using tessary::test::run_sync;
using tessary::test::TempFolder;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace tessary::test::live;

using tessary::test::live::settle;
// Waits until the site has looked up every path it was told of.
void settle(LiveSite& site) {
  EXPECT_TRUE(eventually([&] { return !LiveSiteProbe::looking_up(site); }));
}

// Tells the site what `raw_path` served, as the handler does once the path has passed its
// checks; a path the checks refuse is never told.
void served(LiveSite& site, std::string_view raw_path, Served what) {
  if (const auto segments = parse_path(raw_path)) site.served(raw_path, *segments, what);
}

// Each test gets its own runtime, manager and folder. Pages are written before any preview starts,
// and a test reaches the site over a loopback port or builds a LiveSite directly on the same
// folder.
class Live : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp.file("index.html", "<!doctype html><p>home</p>");
    tmp.file("style.css", "p{color:red}");
    tmp.file("other.txt", "x");
    tmp.dir("docs");
    tmp.file("docs/page.html", "<p>page</p>");
  }
  // Runs before the members are destroyed, so the previews shut down while the runtime still has
  // threads and the folder still exists.
  void TearDown() override { run_sync(rt.executor(), manager.shutdown()); }

  // An empty folder stands for the fixture's own. A second call for the same folder and scope
  // gives back the running preview with live mode set as asked, which the tests use as their
  // switch. A failed start is recorded and yields an empty Preview, so the test goes on with it.
  Preview start(bool live, const fs::path& folder = {}) {
    auto started = run_sync(
        rt.executor(), manager.start((folder.empty() ? tmp.path() : folder).string(), Scope::local, live));
    EXPECT_TRUE(started.has_value());
    return started.value_or(Preview{});
  }

  Runtime rt{4, 2};
  // Built from rt, so it must be declared after it; it is also destroyed before it.
  PreviewManager manager{rt};
  TempFolder tmp;
};

TEST_F(Live, HtmlAnswersCarryTheTagCountedInTheirLengthAndRangesStayTheFilesOwnBytes) {
  const auto port = start(true).port;
  const std::string page = "<!doctype html><p>home</p>";
  // HEAD must announce the same length as GET, tag included, though it sends no body.
  const std::string tagged = page + std::string(live_tag);

  auto got = ask(port, "GET", "/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, tagged);
  EXPECT_EQ(got->header("content-length"), std::to_string(tagged.size()));
  auto head = ask(port, "HEAD", "/index.html");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), std::to_string(tagged.size()));
  EXPECT_TRUE(head->body.empty());

  // A range is cut from the file as stored: bytes 0-4 are "<!doc", and the total is the page's own
  // 26 bytes, without the tag.
  auto part = ask(port, "GET", "/index.html", "Range: bytes=0-4\r\n");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, page.substr(0, 5));
  EXPECT_EQ(part->header("content-range"), "bytes 0-4/" + std::to_string(page.size()));

  auto sheet = ask(port, "GET", "/style.css");
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->body, "p{color:red}");

  // A listing is an HTML answer too; an empty page gets the tag alone.
  tmp.dir("empty");
  tmp.file("empty/blank.html");
  EXPECT_EQ(ask(port, "GET", "/empty/blank.html")->body, std::string(live_tag));
  EXPECT_TRUE(ask(port, "GET", "/docs/")->body.ends_with(std::string(live_tag)));
}

TEST_F(Live, TheScriptIsServedOnlyWhileLiveAndAPreviewNotLiveAnswersAsBefore) {
  // The port stays good for the whole test, because the later starts switch this same preview
  // instead of opening another.
  const auto off = start(false).port;
  EXPECT_TRUE(inotify_instances().empty()) << "a preview that is not live watches nothing";
  struct Ask {
    const char* method;
    const char* target;
    const char* extra;
  };
  // The checks below rely on the order: the first entry must be the plain GET of the page, the
  // last a live path that gives 404 while live mode is off.
  const Ask asks[] = {{"GET", "/", ""},
                      {"HEAD", "/", ""},
                      {"GET", "/index.html", "Range: bytes=2-5\r\n"},
                      {"GET", "/docs/", ""},
                      {"GET", "/docs", ""},
                      {"GET", "/style.css", ""},
                      {"GET", "/missing", ""},
                      {"GET", "/.tessary/live.js", ""},
                      {"GET", "/.tessary/events", ""}};
  std::vector<std::string> before;
  for (const auto& a : asks) before.push_back(wire(off, a.method, a.target, a.extra));
  // The page must begin right after the blank line that ends the headers, and the next check shows
  // that nothing follows it.
  EXPECT_NE(before[0].find("\r\n\r\n<!doctype html><p>home</p>"), std::string::npos);
  EXPECT_TRUE(before[0].ends_with("</p>"));
  EXPECT_NE(before.back().find("404 Not Found"), std::string::npos);

  // Turned on and off again in place: the same bytes as before it was ever on.
  EXPECT_TRUE(start(true).live);
  auto script = ask(off, "GET", "/.tessary/live.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->header("content-type"), "text/javascript");
  EXPECT_EQ(script->header("cache-control"), "no-store");
  EXPECT_NE(script->body.find("EventSource"), std::string::npos);
  EXPECT_FALSE(start(false).live);
  for (std::size_t i = 0; i < std::size(asks); ++i)
    EXPECT_EQ(wire(off, asks[i].method, asks[i].target, asks[i].extra), before[i]) << asks[i].target;
  // Live mode off again closes the process's instance with every watch it had.
  EXPECT_TRUE(eventually([] { return inotify_instances().empty(); }));
}

TEST_F(Live, TurningLiveOnInPlaceKeepsThePreviewAndTheListShowsIt) {
  const auto first = start(false);
  const auto again = start(true);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.port, first.port);
  EXPECT_EQ(again.urls, first.urls);
  EXPECT_TRUE(again.live);
  const auto listed = run_sync(rt.executor(), manager.list());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].live);
  // The scope keeps its own rule.
  EXPECT_EQ(run_sync(rt.executor(), manager.start(tmp.path().string(), Scope::lan, false)).error(),
            Error::ScopeConflict);
  // The refused start asked for live off as well; a refusal must leave the running preview's mode
  // alone.
  EXPECT_TRUE(run_sync(rt.executor(), manager.list())[0].live);
}

// Open pages stay: a connection a page keeps open is answered on after live mode is switched,
// either way, and its answers follow the switch.
TEST_F(Live, AConnectionKeptOpenAcrossTheSwitchIsAnsweredOn) {
  const auto port = start(false).port;
  auto page = tessary::test::connect_loopback(port, 3s);
  ASSERT_TRUE(page);
  const std::string kept_alive = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  const std::string home = "<!doctype html><p>home</p>";
  for (const bool live : {false, true, false}) {
    SCOPED_TRACE(live ? "switched on" : "off");
    EXPECT_EQ(start(live).live, live);
    ASSERT_TRUE(tessary::test::send_text(page.get(), kept_alive));
    const auto answer = tessary::test::read_answer(page.get());
    ASSERT_TRUE(answer) << "the open connection was not answered";
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, live ? home + std::string(live_tag) : home);
  }
}

TEST_F(Live, AnEventNamesOnlyServedPathsOnceAfterABurst) {
  const auto port = start(true).port;
  // The stream is opened before any file changes, so the events read below are the ones those
  // changes cause.
  Events events(port);
  EXPECT_NE(events.head.find("200 OK"), std::string::npos);
  EXPECT_NE(events.head.find("content-type: text/event-stream"), std::string::npos);
  EXPECT_NE(events.head.find("cache-control: no-store"), std::string::npos);
  // Being asked for is what makes a path worth announcing. These three requests put two folders
  // under watch, as the first two paths both lie in the root.
  ask(port, "GET", "/");
  ask(port, "GET", "/style.css");
  ask(port, "GET", "/docs/page.html");
  // A write made before its folder is watched would go unseen, so the changes have to wait for
  // this.
  settle(2);  // the root and docs

  tmp.file("other.txt", "never served");
  tmp.file("unrelated.css", "new, never served");
  tmp.file(".style.css.swp", "an editor's");
  // The five writes must come out as one event with one path. The three files written before them
  // would show up in that same list if they were wrongly announced.
  for (int i = 0; i < 5; ++i) tmp.file("style.css", "p{color:blue}" + std::to_string(i));
  EXPECT_EQ(events.next(), R"({"paths":["/style.css"]})");

  // An editor's save: a temporary file renamed over the page.
  tmp.file("docs/.page.html.tmp", "<p>new</p>");
  // The rename puts a new file under a served name, so a watch tied to the old file alone would
  // miss it. The temporary name must not appear in the event.
  fs::rename(tmp.path() / "docs/.page.html.tmp", tmp.path() / "docs/page.html");
  EXPECT_EQ(events.next(), R"({"paths":["/docs/page.html"]})");
}

TEST_F(Live, AFileCreatedWhereAPageWasMissingIsAnnounced) {
  const auto port = start(true).port;
  Events events(port);
  // A missing page is tracked by the first name on its path that does not exist: "later" in the
  // root here, but "soon.js" itself in docs for the next request.
  EXPECT_EQ(ask(port, "GET", "/later/page.html")->status, 404);
  EXPECT_EQ(ask(port, "GET", "/docs/soon.js")->status, 404);
  settle(2);  // the root, for later/, and docs
  tmp.file("docs/soon.js", "1");
  EXPECT_EQ(events.next(), R"({"paths":["/docs/soon.js"]})");
  tmp.dir("later");
  // The folder alone is announced, although page.html inside it still does not exist.
  EXPECT_EQ(events.next(), R"({"paths":["/later"]})");
}

TEST_F(Live, LinksAndHiddenNamesAreNeverWatched) {
  TempFolder outside;
  outside.file("page.html", "<p>outside</p>");
  tmp.link("linked", outside.path().string());
  tmp.dir(".git");
  auto site = LiveSite::create(tmp.shared_root(), rt.executor(), rt.blocking().get_executor());
  site->turn(true);
  served(*site, "/linked/page.html", Served::file);
  served(*site, "/linked/", Served::listing);
  served(*site, "/.git/config", Served::missing);
  served(*site, "/%2Egit/", Served::listing);
  settle(*site);
  EXPECT_EQ(LiveSiteProbe::held_dirs(*site), 0u);
  // A missing page behind a link watches the folder that holds the link, never its target.
  served(*site, "/linked/gone.html", Served::missing);
  settle(*site);
  EXPECT_EQ(LiveSiteProbe::held_dirs(*site), 1u);
  site->turn(false);
}

// A request the checks refuse (a foreign host) names nothing of the folder: its path is
// never looked up nor watched; the same path asked for properly is.
TEST_F(Live, ARefusedRequestIsNeverFollowed) {
  namespace http = boost::beast::http;
  tmp.dir("docs/deep");
  auto site = LiveSite::create(tmp.shared_root(), rt.executor(), rt.blocking().get_executor());
  site->turn(true);
  const LiveHandler handler(FolderSettings{.root = tmp.shared_root(), .port = 8080},
                            rt.blocking().get_executor(), site);
  const auto status = [&](std::string_view host) {
    http::fields headers;
    headers.set(http::field::host, host);
    return run_sync(rt.executor(), handler.answer(http::verb::get, "/docs/deep/gone.html", headers)).status;
  };
  EXPECT_EQ(status("elsewhere.example:8080"), 403u);
  settle(*site);
  EXPECT_EQ(LiveSiteProbe::held_dirs(*site), 0u);
  EXPECT_EQ(status("127.0.0.1:8080"), 404u);
  settle(*site);
  EXPECT_EQ(LiveSiteProbe::held_dirs(*site), 1u);
  site->turn(false);
}

TEST_F(Live, WatchesAreBoundedAndNeverMoreThanTheFoldersServed) {
  for (int i = 0; i < 6; ++i) tmp.file("docs/f" + std::to_string(i) + ".css", "x");
  for (int i = 0; i < 5; ++i) tmp.dir("d" + std::to_string(i));
  auto site = LiveSite::create(tmp.shared_root(), rt.executor(), rt.blocking().get_executor(), 3);
  site->turn(true);
  for (int i = 0; i < 6; ++i) served(*site, "/docs/f" + std::to_string(i) + ".css", Served::file);
  settle(*site);
  EXPECT_EQ(LiveSiteProbe::held_watches(*site), 1u);
  for (int i = 0; i < 5; ++i) served(*site, "/d" + std::to_string(i) + "/", Served::listing);
  settle(*site);
  EXPECT_EQ(LiveSiteProbe::held_dirs(*site), 3u);
  EXPECT_EQ(LiveSiteProbe::held_watches(*site), 3u);
  site->turn(false);
  EXPECT_EQ(LiveSiteProbe::held_watches(*site), 0u);
}

TEST_F(Live, StreamsTakeAtMostHalfThePreviewsConnections) {
  const auto port = start(true).port;
  std::vector<std::unique_ptr<Events>> open;
  // Each Events object keeps its connection open, so the vector holds every place until an entry
  // is removed.
  for (std::size_t i = 0; i < ChangeLog::most_streams; ++i) {
    open.push_back(std::make_unique<Events>(port));
    ASSERT_NE(open.back()->head.find("200 OK"), std::string::npos) << i;
  }
  auto refused = ask(port, "GET", "/.tessary/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(ask(port, "GET", "/style.css")->status, 200);  // pages are still served
  // A stream whose browser went frees its place at once.
  open.pop_back();
  // The server may need a moment to notice the closed socket, so a refused attempt is repeated for
  // up to two seconds. Each emplace first destroys the previous client, so attempts do not pile
  // up.
  const auto give_up = Clock::now() + 2s;
  std::optional<Events> again;
  do {
    std::this_thread::sleep_for(20ms);
    again.emplace(port);
  } while (again->head.find("200 OK") == std::string::npos && Clock::now() < give_up);
  EXPECT_NE(again->head.find("200 OK"), std::string::npos);
}

TEST_F(Live, StreamsCountTowardTheCapAndNeverGiveWayToANewcomer) {
  tmp.file("big.bin", "");
  fs::resize_file(tmp.path() / "big.bin", 512u << 20);  // sparse
  const auto port = start(true).port;
  ASSERT_EQ(ask(port, "GET", "/style.css")->status, 200);
  std::vector<std::unique_ptr<Events>> streams;
  for (std::size_t i = 0; i < ChangeLog::most_streams; ++i) {
    streams.push_back(std::make_unique<Events>(port));
    ASSERT_NE(streams.back()->head.find("200 OK"), std::string::npos) << i;
  }
  // The other slots: downloads being answered, which never give way either.
  std::vector<UniqueFd> downloads;
  while (streams.size() + downloads.size() < max_connections) {
    downloads.push_back(tessary::test::connect_loopback(port, 3s));
    ASSERT_TRUE(tessary::test::send_text(downloads.back().get(), request("GET", "/big.bin", port)));
  }
  // Long enough for any connection that only waited to be one that may give way.
  std::this_thread::sleep_for(slow_head_after + 500ms);
  EXPECT_FALSE(ask(port, "GET", "/style.css"));  // closed unanswered: every slot is held

  tmp.file("style.css", "p{color:green}");
  for (auto& stream : streams) EXPECT_EQ(stream->next(), R"({"paths":["/style.css"]})");
  downloads.pop_back();
  EXPECT_TRUE(eventually([&] {
    const auto answer = ask(port, "GET", "/other.txt");
    return answer && answer->status == 200;
  }));
}

TEST_F(Live, AStoppedPreviewOrOneTurnedOffEndsItsStreamsAtOnce) {
  const auto one = start(true);
  Events first(one.port);
  start(false);
  // Taken after the switch has returned, so only the closing of the stream is timed; the second
  // half starts its clock before stop() and times both.
  auto t0 = Clock::now();
  EXPECT_TRUE(tessary::test::closed_by_server(first.fd()));
  EXPECT_LT(Clock::now() - t0, 1s);

  // The same preview goes live again, so its old port and id still serve for the second stream.
  start(true);
  Events second(one.port);
  EXPECT_NE(second.head.find("200 OK"), std::string::npos);
  t0 = Clock::now();
  EXPECT_TRUE(run_sync(rt.executor(), manager.stop(one.id)).has_value());
  EXPECT_TRUE(tessary::test::closed_by_server(second.fd()));
  EXPECT_LT(Clock::now() - t0, 1s);
}

}  // namespace
