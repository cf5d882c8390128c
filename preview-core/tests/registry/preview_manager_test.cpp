/*
 * Drives PreviewManager from a plain test thread, with run_sync blocking until each coroutine has
 * answered, and checks numbering, the one preview per folder, the errors and the time limits. Some
 * tests serve real folders over loopback. Others give the manager its own folder preparation or
 * serving task, to bring about a hang, a late result, or a server that ignores its stop signal or
 * ends by itself. There the elapsed time is the evidence: a lower bound shows that a limit was
 * waited out, an upper bound that nothing more was. Managers are shut down before their runtime
 * goes, because their serving tasks run on it.
 */
#include "tessary/core/preview_manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "folder_fixture.hpp"
#include "loopback_client.hpp"
#include "registry/serve_folder.hpp"
#include "run_sync.hpp"
#include "tessary/core/addresses.hpp"
#include "tessary/core/async_event.hpp"
#include "tessary/core/async_task.hpp"
#include "tessary/core/preparation.hpp"
#include "tessary/core/runtime.hpp"

using namespace tessary::core;
using namespace std::chrono_literals;
using tessary::test::run_sync;
using tessary::test::TempFolder;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A server that never looks at its stop signal; only an abort ends it.
asio::awaitable<void> ignores_stop([[maybe_unused]] ServeArgs args) {  // holds the listener
  // Nothing sets this event, so the coroutine stays suspended until an abort destroys its frame,
  // and with it args and the listener.
  Event never;
  co_await never.wait_for(1h);
}

// A server whose listener failed at once: it ends by itself.
asio::awaitable<void> ends_at_once(ServeArgs) { co_return; }

// When each server saw its stop signal, by port; the ones in `carry_on` run on after it.
struct SignalTimes {
  // Guards both containers: servers write on runtime threads while the test thread reads and adds
  // ports.
  std::mutex m;
  std::map<std::uint16_t, Clock::time_point> at;
  std::set<std::uint16_t> carry_on;

  std::size_t seen() {
    std::lock_guard lock(m);
    return at.size();
  }
  // Call it before the server is told to stop: notes_stop looks its port up once, right after the
  // signal. The port is known only after the start, so it cannot be given any earlier.
  void carries_on(std::uint16_t port) {
    std::lock_guard lock(m);
    carry_on.insert(port);
  }
};
asio::awaitable<void> notes_stop(std::shared_ptr<SignalTimes> times, ServeArgs args) {
  const std::uint16_t port = args.port;
  co_await args.stop.wait();
  bool carries_on = false;
  {
    // The block ends the lock before the next co_await. A mutex held across a suspension would
    // keep the test thread out of seen() and could be unlocked on another thread.
    std::lock_guard lock(times->m);
    times->at.emplace(port, Clock::now());
    carries_on = times->carry_on.contains(port);
  }
  if (!carries_on) co_return;
  // From here only an abort ends the server, and args keeps its listener open until then.
  Event never;
  co_await never.wait_for(1h);
}
// The coroutine is a function of its own that takes the pointer by value, so its frame shares
// ownership of the times and does not depend on the lambda's captures staying alive.
ServingTask noting(std::shared_ptr<SignalTimes> times) {
  return [times](ServeArgs args) { return notes_stop(times, std::move(args)); };
}

// Wraps the manager's coroutines in blocking calls, so that a test reads as a plain sequence of
// steps.
class Registry : public ::testing::Test {
 protected:
  // Serving tasks left running when the runtime goes would be reported as leaks.
  void TearDown() override { shutdown(); }

  std::expected<Preview, Error> start(const std::string& path, Scope scope = Scope::local) {
    return run_sync(rt.executor(), manager.start(path, scope));
  }
  std::vector<Preview> list() { return run_sync(rt.executor(), manager.list()); }
  std::expected<void, Error> stop(const std::string& id) { return run_sync(rt.executor(), manager.stop(id)); }
  void shutdown() { run_sync(rt.executor(), manager.shutdown()); }

  // Declared first and so destroyed last: the manager runs its work on this runtime.
  Runtime rt{4, 2};
  PreviewManager manager{rt};
  TempFolder tmp;
};

std::vector<std::string> ids(const std::vector<Preview>& previews) {
  std::vector<std::string> out;
  for (const auto& p : previews) out.push_back(p.id);
  return out;
}

}  // namespace

TEST_F(Registry, StartsEmpty) {
  EXPECT_TRUE(list().empty());
  // "preview-1" is the id the first start would get, so a well-formed id is still not found before
  // anything has been started.
  auto stopped = stop("preview-1");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), Error::PreviewNotFound);
}

TEST_F(Registry, NumbersPreviewsAndListsNewestFirst) {
  std::vector<std::uint16_t> ports;
  for (const char* name : {"a", "b", "c"}) {
    fs::create_directory(tmp.path() / name);
    auto p = start((tmp.path() / name).string());
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->name, name);
    EXPECT_EQ(p->path, fs::canonical(tmp.path() / name).string());
    EXPECT_EQ(p->urls, urls({Ipv4::loopback()}, p->port));
    ports.push_back(p->port);
    // The list is ordered by start time, and equal times would leave the expected order open.
    std::this_thread::sleep_for(2ms);  // distinct start times
  }
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_NE(ports[1], ports[2]);
  EXPECT_NE(ports[0], ports[2]);
  const auto listed = list();
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"preview-3", "preview-2", "preview-1"}));
  // Each one really serves its own folder.
  tmp.file("b/index.html", "bee");
  // ports[1] belongs to "b". Its index.html was written after the start, so the answer also shows
  // that the folder is read when asked, not copied at the start.
  auto answer = tessary::test::get(ports[1], "/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "bee");
}

TEST_F(Registry, SameFolderByAnyPathIsOnePreview) {
  fs::create_directories(tmp.path() / "site" / "sub");
  fs::create_directory_symlink(tmp.path() / "site", tmp.path() / "link");
  auto first = start((tmp.path() / "site").string());
  ASSERT_TRUE(first);
  // A repeated start succeeds and hands back the running preview; an equal port and started_at
  // show that no second server was started.
  for (const auto& way : {(tmp.path() / "site").string() + "/", (tmp.path() / "site" / "sub" / "..").string(),
                          (tmp.path() / "link").string()}) {
    auto again = start(way);
    ASSERT_TRUE(again) << way;
    EXPECT_EQ(again->id, first->id) << way;
    EXPECT_EQ(again->port, first->port) << way;
    EXPECT_EQ(again->path, first->path) << way;
    EXPECT_EQ(again->started_at, first->started_at) << way;
  }
  // The link leads to the folder already served locally, so asking for lan is a conflict and
  // neither a second preview nor a change of scope.
  auto other_scope = start((tmp.path() / "link").string(), Scope::lan);
  ASSERT_FALSE(other_scope);
  EXPECT_EQ(other_scope.error(), Error::ScopeConflict);
  EXPECT_EQ(list().size(), 1u);
  // No id was used up by the refused or repeated starts.
  fs::create_directory(tmp.path() / "other");
  auto next = start((tmp.path() / "other").string());
  ASSERT_TRUE(next);
  // Five starts came before this one: the first took preview-1, three repeats returned it and one
  // was refused, so the next number is still 2.
  EXPECT_EQ(next->id, "preview-2");
}

TEST_F(Registry, RootFolderHasTheDefaultName) {
  // "/" has no last component to take a name from.
  auto root = start("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "静态文件夹");
  EXPECT_EQ(root->path, "/");
}

TEST_F(Registry, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  const std::string raw = "caf\xE9";  // Latin-1 bytes, not UTF-8
  // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it. It is shown as
  // U+FFFD, whose bytes are EF BF BD, while the folder on disk keeps its raw name.
  fs::create_directory(tmp.path() / raw);
  auto p = start((tmp.path() / raw).string());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "caf\xEF\xBF\xBD");
  EXPECT_EQ(p->path, fs::canonical(tmp.path()).string() + "/caf\xEF\xBF\xBD");
}

TEST_F(Registry, LanPreviewListsNetworkUrlsThenLoopback) {
  auto lan = start(tmp.path().string(), Scope::lan);
  ASSERT_TRUE(lan);
  // The expected list is worked out anew from this machine's interfaces, so the test holds on any
  // network setup.
  EXPECT_EQ(lan->urls, urls(addresses(true), lan->port));
  EXPECT_EQ(lan->urls.back(), "http://127.0.0.1:" + std::to_string(lan->port) + "/");
  const auto listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].urls, urls(addresses(true), lan->port));
  // The lan listener takes every interface, loopback included.
  auto answer = tessary::test::get(lan->port, "/");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(Registry, PreparationFailuresAreInvalidFolder) {
  auto missing = start((tmp.path() / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::InvalidFolder);
  // An exception from the preparation has to come back as an ordinary error and leave no entry in
  // the list.
  PreviewManager throwing{
      rt, {.prepare_folder = [](const std::string&, bool) -> std::expected<PreparedFolder, Error> {
        throw std::runtime_error("boom");
      }}};
  auto thrown = run_sync(rt.executor(), throwing.start("/x", Scope::local));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), Error::InvalidFolder);
  EXPECT_TRUE(run_sync(rt.executor(), throwing.list()).empty());
  run_sync(rt.executor(), throwing.shutdown());
}

// A real start, with the registry's own limit, against a folder whose opening never returns
// (a network mount that does not answer).
TEST_F(Registry, AStartWhosePreparationHangsGivesUpAfterFiveSeconds) {
  std::promise<void> answer;
  // share() makes the future copyable, and with it the lambda that captures it.
  auto hangs = [gate = answer.get_future().share()](const std::string& folder, bool include_lan) {
    gate.wait();
    return prepare_directory(folder, include_lan);
  };
  PreviewManager hanging{rt, {.prepare_folder = hangs}};
  const auto began = Clock::now();
  auto result = run_sync(rt.executor(), hanging.start(tmp.path().string(), Scope::local));
  const auto took = Clock::now() - began;
  // Releases the blocked preparation before the checks and the shutdown, so that no runtime thread
  // is left sitting in gate.wait().
  answer.set_value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::InvalidFolder);
  // The lower bound allows a little for timer rounding, the upper one 1.5 s for a loaded machine.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 6500ms);
  run_sync(rt.executor(), hanging.shutdown());
}

TEST_F(Registry, SlowPreparationTimesOutAndItsLateHandleIsClosed) {
  static constexpr auto limit = 200ms;
  // Written on the thread that prepares and read by the test; -1 means that the late result has
  // not been made yet.
  std::atomic<int> late_fd{-1};
  auto slow = [&late_fd](const std::string& folder, bool) -> std::expected<PreparedFolder, Error> {
    // 400 ms against a limit of 200 ms, so the start has given up well before the folder is
    // opened.
    std::this_thread::sleep_for(limit * 2);
    auto dir = std::make_shared<const UniqueFd>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only the number is kept here. The handle belongs to the shared pointer in the result, so it
    // closes when that result is dropped.
    late_fd = dir->get();
    return PreparedFolder{folder, dir, {Ipv4::loopback()}};
  };
  PreviewManager slow_manager{rt, {.prepare_folder = slow, .preparation_limit = limit}};
  const auto began = Clock::now();
  auto result = run_sync(rt.executor(), slow_manager.start(tmp.path().string(), Scope::local));
  const auto took = Clock::now() - began;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::InvalidFolder);
  EXPECT_GE(took, limit - 10ms);
  // Under 350 ms: the start returned at its own limit and did not wait for the preparation to
  // finish at 400 ms.
  EXPECT_LT(took, limit * 2 - 50ms);
  // The late result arrives and is dropped.
  EXPECT_TRUE(tessary::test::eventually([&] { return late_fd != -1 && ::fcntl(late_fd, F_GETFD) == -1; }));
  EXPECT_TRUE(run_sync(rt.executor(), slow_manager.list()).empty());
  run_sync(rt.executor(), slow_manager.shutdown());
}

TEST_F(Registry, ShutdownClosesForGood) {
  auto p = start(tmp.path().string());
  ASSERT_TRUE(p);
  shutdown();
  EXPECT_FALSE(tessary::test::listening_here(p->port));
  // After a shutdown a start is refused with an error of its own, while list and stop still
  // answer, as for an empty registry.
  auto after = start(tmp.path().string());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), Error::ServerStopped);
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(stop(p->id).error(), Error::PreviewNotFound);
  const auto began = Clock::now();
  // A second shutdown has nothing to wait for. TearDown relies on this too, as it calls shutdown
  // once more.
  shutdown();
  EXPECT_LT(Clock::now() - began, 500ms);
}

TEST_F(Registry, StopEndsTheServerAndFreesThePort) {
  auto p = start(tmp.path().string());
  ASSERT_TRUE(p);
  EXPECT_TRUE(tessary::test::listening_here(p->port));
  ASSERT_TRUE(stop(p->id));
  // Checked once, without polling: when stop answers, the port must already be closed.
  EXPECT_FALSE(tessary::test::listening_here(p->port));
  EXPECT_EQ(stop(p->id).error(), Error::PreviewNotFound);
  auto again = start(tmp.path().string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "preview-2");  // ids are never reused
}

TEST(RegistrySeams, ServerIgnoringStopIsAbortedAfterTheGrace) {
  Runtime rt{4, 2};
  PreviewManager manager{rt, {.serving_task = ignores_stop}};
  TempFolder tmp;
  auto p = run_sync(rt.executor(), manager.start(tmp.path().string(), Scope::local));
  ASSERT_TRUE(p);
  const auto began = Clock::now();
  EXPECT_TRUE(run_sync(rt.executor(), manager.stop(p->id)));
  const auto took = Clock::now() - began;
  // The grace is 2 s. Less would mean that the server was cut before its time, and 3 s or more
  // that the abort did not end it promptly.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(tessary::test::listening_here(p->port));  // the aborted task let go of its listener
  run_sync(rt.executor(), manager.shutdown());
}

TEST(RegistrySeams, StopKeepsFinishingWhenItsCallerGoes) {
  auto signalled = std::make_shared<SignalTimes>();
  Runtime rt{4, 2};
  PreviewManager manager{rt, {.serving_task = noting(signalled)}};
  TempFolder tmp;
  fs::create_directory(tmp.path() / "a");
  fs::create_directory(tmp.path() / "b");
  auto p = run_sync(rt.executor(), manager.start((tmp.path() / "a").string(), Scope::local));
  ASSERT_TRUE(p);
  // Makes this server run on after its signal, so that the stop stays in its grace long enough for
  // its caller to be aborted.
  signalled->carries_on(p->port);
  // The id is taken by value and so lives in the coroutine's frame. The lambda captures nothing,
  // so nothing of it has to outlive the call.
  auto stopping = [](PreviewManager& m, std::string id) -> asio::awaitable<void> {
    (void)co_await m.stop(id);
  };
  const auto began = Clock::now();
  Task caller = Task::spawn(rt.executor(), stopping(manager, p->id));
  ASSERT_TRUE(tessary::test::eventually([&] { return signalled->seen() == 1; }));  // the stop is under way
  // The signal has been seen, so the abort meets a stop in the middle of its work and not one that
  // has yet to begin.
  caller.abort();
  // The caller itself ends within a second, without sitting out the server's grace.
  EXPECT_TRUE(run_sync(rt.executor(), caller.wait_for(1s)));
  // The finishing still holds the operation lock: the next start waits for the abort.
  auto next = run_sync(rt.executor(), manager.start((tmp.path() / "b").string(), Scope::local));
  ASSERT_TRUE(next);
  // Counted from before the stop: the second start could return only after the first server's
  // grace had run out, so the stop went on without its caller.
  EXPECT_GE(Clock::now() - began, 1900ms);
  EXPECT_TRUE(run_sync(rt.executor(), manager.list()).size() == 1);
  run_sync(rt.executor(), manager.shutdown());
}

TEST(RegistrySeams, ServerThatEndedByItselfIsPruned) {
  Runtime rt{4, 2};
  PreviewManager manager{rt, {.serving_task = ends_at_once}};
  TempFolder tmp;
  auto p = run_sync(rt.executor(), manager.start(tmp.path().string(), Scope::local));
  ASSERT_TRUE(p);
  // Polled because the server ends on a runtime thread, at some moment after the start has
  // returned.
  EXPECT_TRUE(tessary::test::eventually([&] { return run_sync(rt.executor(), manager.list()).empty(); }));
  EXPECT_EQ(run_sync(rt.executor(), manager.stop(p->id)).error(), Error::PreviewNotFound);
  // The folder can be started afresh.
  auto again = run_sync(rt.executor(), manager.start(tmp.path().string(), Scope::local));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "preview-2");
  run_sync(rt.executor(), manager.shutdown());
}

TEST(RegistrySeams, ShutdownSignalsEveryServerBeforeWaiting) {
  // The first server ignores its signal, so shutdown waits out its grace on it; the others end
  // as soon as they are signalled.
  auto signalled = std::make_shared<SignalTimes>();
  Runtime rt{4, 2};
  PreviewManager manager{
      rt, {.serving_task = [signalled](ServeArgs args) { return notes_stop(signalled, std::move(args)); }}};
  TempFolder tmp;
  std::vector<std::uint16_t> ports;
  for (const char* name : {"a", "b", "c"}) {
    fs::create_directory(tmp.path() / name);
    auto p = run_sync(rt.executor(), manager.start((tmp.path() / name).string(), Scope::local));
    ASSERT_TRUE(p);
    ports.push_back(p->port);
  }
  // Only the first server outlives its signal. Were the servers signalled and awaited one by one,
  // the signals of the others could be held back by its 2 s.
  signalled->carries_on(ports.front());
  const auto began = Clock::now();
  run_sync(rt.executor(), manager.shutdown());
  const auto took = Clock::now() - began;
  std::lock_guard lock(signalled->m);
  // Times are kept by port, so three entries mean that three different servers were signalled.
  ASSERT_EQ(signalled->at.size(), 3u);
  // Every signal came while the first server's grace still ran, long before it ended.
  for (const auto& [port, at] : signalled->at) EXPECT_LT(at - began, 1s) << port;
  // One grace of 2 s and an abort; the servers that ended cost nothing more.
  EXPECT_GE(took, 1900ms);
  // Below the 4 s that two graces in a row would take.
  EXPECT_LT(took, 3500ms);
}
