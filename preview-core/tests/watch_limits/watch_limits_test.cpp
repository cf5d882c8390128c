// Live previews at the limits of file watches: the system's (answered by the kernel itself,
// in a user namespace of our own whose limit we set) and the process's own cap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "folder_fixture.hpp"
#include "live/live_site.hpp"
#include "live_client.hpp"
#include "run_sync.hpp"
#include "tessary/core/preview_manager.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
using namespace tessary::test::live;
using tessary::test::run_sync;
using tessary::test::TempFolder;

namespace {

constexpr std::string_view limit_message = "the system's limit of file watches is reached";
constexpr std::string_view works_again = "refreshing works again";
const char* const watch_limit_file = "/proc/sys/user/max_inotify_watches";
const char* const instance_limit_file = "/proc/sys/user/max_inotify_instances";

// Why the tests cannot run here; empty when the process is in a user namespace of its own.
std::string refused;

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// The limits of inotify belong to the user namespace that reads them, so a namespace of our
// own can have a small one without touching the machine's. Must run while single-threaded.
std::string enter_user_namespace() {
  const auto uid = ::getuid();
  const auto gid = ::getgid();
  if (::unshare(CLONE_NEWUSER) != 0)
    return std::string("user namespaces are not allowed here: ") + std::strerror(errno);
  write_file("/proc/self/setgroups", "deny");  // needed without privilege, harmless with it
  if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return "the new user namespace takes no id map here";
  std::string current;
  std::getline(std::ifstream(watch_limit_file), current);
  if (!write_file(watch_limit_file, current)) return "the user namespace's watch limit cannot be set here";
  return {};
}

// Standard error redirected to a file for the object's life.
class StderrFile {
 public:
  StderrFile() : saved_(::dup(2)) {
    std::fflush(stderr);
    ::dup2(file_.get(), 2);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_.get(), 2);
  }
  std::string text() const {
    std::fflush(stderr);
    std::ifstream in("/proc/self/fd/" + std::to_string(file_.get()));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::size_t count(std::string_view what) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }

 private:
  UniqueFd file_{::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)};
  UniqueFd saved_;
};

// Waits until the steady clock's second changes: the least recently served folder is told
// apart by the second it was served in.
void next_second() {
  const auto second = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch());
  };
  const auto now = second();
  while (second() == now) std::this_thread::sleep_for(10ms);
}

// The folders the process watches, by inode.
std::set<ino_t> watched_inodes() {
  std::set<ino_t> found;
  for (const auto& line : watch_lines()) {
    const auto at = line.find(" ino:");
    if (at != std::string::npos) found.insert(std::stoull(line.substr(at + 5), nullptr, 16));
  }
  return found;
}

// Waits until exactly `folders` are watched.
void settle_on(std::initializer_list<fs::path> folders) {
  std::set<ino_t> wanted;
  for (const auto& folder : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    wanted.insert(st.st_ino);
  }
  EXPECT_TRUE(eventually([&] { return watched_inodes() == wanted; }));
}

class WatchLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!refused.empty()) GTEST_SKIP() << refused;
    set_system_limit(1024);  // room for every test but the one that lowers it
    set_instance_limit(128);
  }
  void TearDown() override { run_sync(rt.executor(), manager.shutdown()); }

  Preview start(const TempFolder& folder) {
    auto started = run_sync(rt.executor(), manager.start(folder.path().string(), Scope::local, true));
    EXPECT_TRUE(started.has_value());
    return started.value_or(Preview{});
  }
  static void set_system_limit(std::size_t watches) {
    ASSERT_TRUE(write_file(watch_limit_file, std::to_string(watches)));
  }
  static void set_instance_limit(std::size_t instances) {
    ASSERT_TRUE(write_file(instance_limit_file, std::to_string(instances)));
  }
  // Past the time a folder that could not be watched waits before it is tried again.
  static void past_retry() {
    std::this_thread::sleep_for(std::chrono::milliseconds(WatchedDirs::retry_ms + 100));
  }

  Runtime rt{4, 2};
  PreviewManager manager{rt};
};

TEST_F(WatchLimits, AtTheSystemsLimitThePreviewServesAndRefreshesWhatItWatchesAndSaysSoOnce) {
  TempFolder tmp;
  tmp.file("index.html", "<p>home</p>");
  for (int i = 0; i < 5; ++i) {
    tmp.dir("d" + std::to_string(i));
    tmp.file("d" + std::to_string(i) + "/x.css", "p{}");
  }
  set_system_limit(2);
  StderrFile err;
  EXPECT_TRUE(inotify_instances().empty()) << "no live preview, no instance";

  const auto preview = start(tmp);
  Events events(preview.port);
  EXPECT_EQ(ask(preview.port, "GET", "/")->status, 200);
  EXPECT_EQ(ask(preview.port, "GET", "/d0/x.css")->status, 200);
  settle(2);
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(ask(preview.port, "GET", "/d" + std::to_string(i) + "/x.css")->status, 200) << i;
  EXPECT_TRUE(eventually([&] { return err.count(limit_message) > 0; }));
  EXPECT_EQ(watches_held(), 2u);
  // Each look-up compares its file with the answer once it is done; a save before that would
  // be told even where no watch could be had. Let them end first.
  std::this_thread::sleep_for(300ms);

  // What is watched still refreshes, what could not be is silent, and pages are still served.
  for (int i = 1; i < 5; ++i) tmp.file("d" + std::to_string(i) + "/x.css", "p{color:red}");
  tmp.file("d0/x.css", "p{color:red}");
  EXPECT_EQ(events.next(), R"({"paths":["/d0/x.css"]})");
  tmp.file("index.html", "<p>new</p>");
  EXPECT_EQ(events.next(), R"({"paths":["/index.html"]})");
  EXPECT_EQ(ask(preview.port, "GET", "/d4/x.css")->body, "p{color:red}");
  EXPECT_EQ(err.count(limit_message), 1u) << err.text();
  EXPECT_NE(err.text().find("max_user_watches"), std::string::npos) << err.text();

  // A stopped live preview leaves neither a watch nor the instance behind.
  EXPECT_TRUE(run_sync(rt.executor(), manager.stop(preview.id)).has_value());
  EXPECT_TRUE(eventually([] { return inotify_instances().empty(); }));
}

// Another program holds every watch the user may have; once it exits, each folder served
// meanwhile is watched when it is next served, and the message says so once.
TEST_F(WatchLimits, FoldersServedWhileNoWatchWasLeftAreWatchedWhenServedAgainAfterwards) {
  TempFolder tmp, held;
  tmp.file("index.html", "<p>home</p>");
  tmp.dir("d");
  tmp.file("d/x.css", "p{}");
  set_system_limit(3);
  StderrFile err;
  UniqueFd other(::inotify_init1(IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(other.get(), held.path().c_str(), IN_CREATE), 0);
  const auto preview = start(tmp);
  Events events(preview.port);
  EXPECT_EQ(ask(preview.port, "GET", "/")->status, 200);
  settle(2);
  // Said by a watch of this preview after an earlier test's limit, if at all.
  const auto said_before = err.count(works_again);

  // The other program takes the last one.
  ASSERT_GE(::inotify_add_watch(other.get(), tmp.path().c_str(), IN_CREATE), 0);
  EXPECT_EQ(ask(preview.port, "GET", "/d/x.css")->status, 200);
  EXPECT_TRUE(eventually([&] { return err.count("max_user_watches") == 1; })) << err.text();

  other.reset();
  past_retry();
  EXPECT_EQ(ask(preview.port, "GET", "/d/x.css")->status, 200);
  settle(2);
  tmp.file("d/x.css", "p{color:red}");
  EXPECT_EQ(events.next(), R"({"paths":["/d/x.css"]})");
  EXPECT_EQ(err.count(limit_message), 1u) << err.text();
  EXPECT_EQ(err.count(works_again), said_before + 1) << err.text();
}

// No inotify instance could be had when the preview went live: the next live request after
// one is free starts the watcher, and refreshing works from then on.
TEST_F(WatchLimits, AWatcherThatCouldNotStartStartsOnALaterLiveRequest) {
  TempFolder tmp;
  tmp.file("index.html", "<p>home</p>");
  ASSERT_TRUE(eventually([] { return inotify_instances().empty(); })) << "a watcher left from before";
  set_instance_limit(0);
  StderrFile err;
  const auto preview = start(tmp);
  Events events(preview.port);
  EXPECT_EQ(ask(preview.port, "GET", "/")->status, 200);
  EXPECT_EQ(err.count("max_user_instances"), 1u) << err.text();
  EXPECT_TRUE(inotify_instances().empty());

  set_instance_limit(128);
  past_retry();
  EXPECT_EQ(ask(preview.port, "GET", "/")->status, 200);
  settle(1);
  tmp.file("index.html", "<p>new</p>");
  EXPECT_EQ(events.next(), R"({"paths":["/index.html"]})");
  EXPECT_EQ(err.count("max_user_instances"), 1u) << err.text();
  EXPECT_EQ(err.count(works_again), 1u) << err.text();
}

TEST_F(WatchLimits, PastTheProcesssCapTheLeastRecentlyServedFolderOfAnyPreviewGoesFirst) {
  TempFolder a, b;
  for (const auto* name : {"a1", "a2", "a3"}) a.dir(name), a.file(std::string(name) + "/x.css", "p{}");
  for (const auto* name : {"b1", "b2"}) b.dir(name), b.file(std::string(name) + "/x.css", "p{}");
  StderrFile err;
  // The first live site makes the process's one instance, here with a cap of 3 watches; the
  // previews below share it.
  TempFolder unused;
  auto cap = LiveSite::create(unused.shared_root(), rt.executor(), rt.blocking().get_executor(),
                              WatchedDirs::most_dirs, 3);
  cap->turn(true);
  const auto pa = start(a).port;
  const auto pb = start(b).port;
  Events events_a(pa), events_b(pb);
  const auto get = [](std::uint16_t port, const std::string& path) {
    EXPECT_EQ(ask(port, "GET", path)->status, 200) << path;
  };

  const auto at = [](const TempFolder& folder, const char* name) { return folder.path() / name; };
  get(pa, "/a1/x.css");
  get(pb, "/b1/x.css");
  settle_on({at(a, "a1"), at(b, "b1")});
  next_second();
  get(pa, "/a2/x.css");
  settle_on({at(a, "a1"), at(a, "a2"), at(b, "b1")});
  next_second();
  get(pb, "/b1/x.css");  // b1 is now more recent than a1 and a2
  next_second();
  get(pa, "/a3/x.css");
  settle_on({at(a, "a2"), at(a, "a3"), at(b, "b1")});
  next_second();
  get(pb, "/b2/x.css");
  settle_on({at(a, "a3"), at(b, "b1"), at(b, "b2")});

  for (const auto* name : {"a1", "a2", "a3"}) a.file(std::string(name) + "/x.css", "p{color:red}");
  EXPECT_EQ(events_a.next(), R"({"paths":["/a3/x.css"]})");
  b.file("b1/x.css", "p{color:red}");
  EXPECT_EQ(events_b.next(), R"({"paths":["/b1/x.css"]})");

  // A folder that went is watched again once served again, in place of the oldest (b1).
  next_second();
  get(pa, "/a1/x.css");
  settle_on({at(a, "a1"), at(a, "a3"), at(b, "b2")});
  a.file("a1/x.css", "p{color:blue}");
  b.file("b1/x.css", "p{color:blue}");
  b.file("b2/x.css", "p{color:blue}");
  EXPECT_EQ(events_a.next(), R"({"paths":["/a1/x.css"]})");
  EXPECT_EQ(events_b.next(), R"({"paths":["/b2/x.css"]})");
  EXPECT_EQ(err.count(limit_message), 0u) << "the process's own cap is no failure";

  run_sync(rt.executor(), manager.shutdown());
  cap->turn(false);
  cap.reset();
  EXPECT_TRUE(eventually([] { return inotify_instances().empty(); }));
}

// The text of an event saying that refreshing is off for `folders` (JSON strings, comma-separated).
std::string off_event(std::string_view cause, std::string_view folders) {
  return R"({"off":")" + std::string(cause) + R"(","folders":[)" + std::string(folders) + "]}";
}

TEST_F(WatchLimits, EveryStreamTellsWhichFoldersAreNotRefreshedAndWhyOnceEachAndFirstWhenItOpens) {
  TempFolder tmp;
  tmp.file("index.html", "<p>home</p>");
  for (const auto* name : {"d0", "d1"}) tmp.dir(name), tmp.file(std::string(name) + "/x.css", "p{}");
  set_system_limit(1);
  StderrFile err;
  const auto port = start(tmp).port;
  Events early(port);
  EXPECT_EQ(ask(port, "GET", "/")->status, 200);
  settle(1);
  EXPECT_EQ(ask(port, "GET", "/d0/x.css")->status, 200);
  EXPECT_EQ(ask(port, "GET", "/d1/x.css")->status, 200);
  constexpr std::string_view cause =
      "the system's limit of file watches (fs.inotify.max_user_watches) is reached";
  EXPECT_EQ(early.next_of("off"), off_event(cause, R"("/d0/")"));
  EXPECT_EQ(early.next_of("off"), off_event(cause, R"("/d1/")"));

  // Served again, such a folder is not said again; a stream opened later says every one first.
  EXPECT_EQ(ask(port, "GET", "/d0/x.css")->status, 200);
  Events later(port);
  EXPECT_EQ(later.next_of("off"), off_event(cause, R"("/d0/","/d1/")"));
  tmp.file("index.html", "<p>new</p>");
  EXPECT_EQ(early.next(), R"({"paths":["/index.html"]})");
  EXPECT_EQ(later.next(), R"({"paths":["/index.html"]})");
}

TEST_F(WatchLimits, WithNoInstanceLeftEveryStreamSaysThatNoFolderIsRefreshed) {
  const char* const instance_limit_file = "/proc/sys/user/max_inotify_instances";
  std::string before;
  std::getline(std::ifstream(instance_limit_file), before);
  ASSERT_TRUE(write_file(instance_limit_file, "0"));
  struct Restore {
    const char* file;
    std::string text;
    ~Restore() { write_file(file, text); }
  } restore{instance_limit_file, before};
  TempFolder tmp;
  tmp.file("index.html", "<p>home</p>");
  StderrFile err;
  const auto port = start(tmp).port;
  EXPECT_EQ(ask(port, "GET", "/")->status, 200);
  Events events(port);
  EXPECT_EQ(events.next_of("off"),
            off_event("the system's limit of inotify instances (fs.inotify.max_user_instances) is reached",
                      R"("")"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  refused = enter_user_namespace();
  return RUN_ALL_TESTS();
}
