/*
 * Drives the update steps end to end against a loopback HTTPS server: check a manifest, download
 * the archive, verify its signature, replace the bundle and ask for a restart. The fixture
 * publishes signed releases, and one DesktopState carries the pending offer, progress, locks and
 * lifecycle from a check to the following install. An install needs an earlier check that found a
 * release. Tests compare the user-visible messages and the bundle's folder on disk, and several
 * set the lifecycle back by hand to go on after a simulated exit.
 */
#include "update_steps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "desktop_state.hpp"
#include "minisign.hpp"
#include "preview_commands.hpp"
#include "tessary/core/runtime.hpp"
#include "test_support.hpp"
#include "update_commands.hpp"

namespace tessary::desktop {
namespace {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using test::TestServer;

// These are compared with the view's message exactly, so a changed wording in the updater must be
// changed here too. The third leaves previews usable, while the last tells the user that the
// preview service has stopped.
constexpr const char* connect_failed = "暂时无法连接更新服务，请检查网络后重试。";
constexpr const char* origin_refused = "更新下载地址不符合安全要求，请稍后重试。";
constexpr const char* download_failed = "下载或签名验证失败，更新尚未安装，请重试。";
constexpr const char* replace_failed = "安装失败。预览服务已停止，请重启应用后重试更新。";

// The caller handed to the update and preview commands, with the label and page address of the
// main window.
class MainWindow final : public Caller {
 public:
  std::string label() const override { return "main"; }
  std::optional<std::string> address() const override { return "tessary://localhost/index.html"; }
};

class UpdateSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bundle gets a parent folder of its own, so a snapshot of Apps also shows anything an
    // install leaves beside the bundle, while preview sites created in dir stay out of it.
    fs::create_directory(dir.path() / "Apps");
    bundle = test::make_bundle(dir.path() / "Apps", "0.1.2");
    settings = test::settings_for(server, key, bundle / "Contents/Linux/tessary");
  }
  // Previews a test left running end with the registry, before the runtime goes.
  void TearDown() override { run(state.manager.shutdown()); }

  template <typename T>
  T run(asio::awaitable<T> work) {
    // Spawns the work on the runtime and blocks the calling thread until it ends; an exception
    // from the coroutine is rethrown here by get(). Call it from test threads, because blocking a
    // runtime thread could hold up the very work it waits for.
    return asio::co_spawn(runtime.executor(), std::move(work), asio::use_future).get();
  }
  // The qualification is needed: inside the fixture the member name hides the free function.
  UpdateView check() { return run(desktop::check(state, runtime, settings)); }
  UpdateView install() {
    // Installing takes two steps. prepare_install either refuses with a view, which is then the
    // result, or yields a value that is moved into the install itself.
    auto prepared = run(prepare_install(state));
    if (!prepared) return prepared.error();
    return run(desktop::install(state, runtime, settings, std::move(*prepared), restart));
  }

  // Publishes release `version` signed by `signer` with the given trusted comment.
  void publish(const std::string& version, const test::SigningKey& signer, const std::string& comment,
               const std::string& archive_route = R"({"status":200,"body_file":"release.tar.gz"})") {
    auto archive = server.folder() / "release.tar.gz";
    // An archive already in the folder is kept and signed as it is, whatever version is asked for.
    // That lets a test put its own file there first, and means a test that needs a new archive
    // must remove the old one.
    if (!fs::exists(archive)) test::make_release_archive(archive, version);
    auto signature = signer.sign(archive, comment);
    // The manifest is JSON inside a JSON string, hence the escaped quotes. Its version carries a
    // leading "v", so "v0.2.0" is served while the views are expected to say "0.2.0".
    server.routes(
        R"({"/updates/latest.json":{"status":200,"body":"{\"version\":\"v)" + version +
        R"(\",\"notes\":\"修复\",\"platforms\":{\"linux-x86_64\":{\"url\":\"https://updates.test/r/a.tar.gz\",\"signature\":\")" +
        signature + R"(\"}}}"},"/r/a.tar.gz":)" + archive_route + "}");
  }
  void publish_good(const std::string& archive_route = R"({"status":200,"body_file":"release.tar.gz"})") {
    // A tab separates the fields of the trusted comment, and its version field has to match the
    // version offered by the manifest.
    publish("0.2.0", key, "timestamp:1\tversion:0.2.0", archive_route);
  }
  Lifecycle lifecycle() const { return state.current_lifecycle(); }

  // Declared before the state that is built on it, so it is destroyed after the state.
  core::Runtime runtime{2, 2};
  // A fixed installed version, the one the bundle reports, below the 0.2.0 the tests publish;
  // the program's own version would make these tests depend on the next release number.
  DesktopState state{runtime, "0.1.2"};
  TestServer server;
  test::SigningKey key;
  test::TempDir dir;
  fs::path bundle;
  UpdaterSettings settings;
  std::vector<fs::path> restarts;
  // Records the executable path instead of restarting anything, so tests can count the requests.
  RestartRequest restart = [this](const fs::path& exe) { restarts.push_back(exe); };
};

TEST_F(UpdateSteps, CheckReportsEveryOutcome) {
  server.routes(R"({"/updates/latest.json":{"status":204}})");
  auto view = check();
  EXPECT_EQ(view.phase, UpdatePhase::up_to_date);
  EXPECT_EQ(view.version, std::nullopt);

  publish_good();
  view = check();
  EXPECT_EQ(view.phase, UpdatePhase::available);
  EXPECT_EQ(view.version, "0.2.0");
  EXPECT_EQ(view.notes, "修复");
  EXPECT_TRUE(state.update.pending());

  // An earlier offer does not survive a check that finds nothing.
  server.routes(R"({"/updates/latest.json":{"status":204}})");
  view = check();
  EXPECT_EQ(view.phase, UpdatePhase::up_to_date);
  EXPECT_EQ(view.version, std::nullopt);
  EXPECT_FALSE(state.update.pending());

  // The server answers here, but a 503 is reported with the same message as a failed connection.
  server.routes(R"({"/updates/latest.json":{"status":503}})");
  view = check();
  EXPECT_EQ(view.phase, UpdatePhase::error);
  EXPECT_EQ(view.message, connect_failed);

  // A release whose configuration cannot be used is told to reinstall; a development build,
  // which never updates itself, is not.
  settings.public_key = "bm90IGEga2V5";
  view = check();
  EXPECT_EQ(view.message, "无法读取更新配置，请重新安装正式版本。");
  settings.executable = "/usr/bin/tessary";  // not inside a bundle
  view = check();
  EXPECT_EQ(view.phase, UpdatePhase::error);
  EXPECT_EQ(view.message,
            "这个版本不会自行更新：只有从发布包 Tessary.app 运行的正式版本才能检查和安装更新。");
}

TEST_F(UpdateSteps, CheckRefusesArchiveAddressesOutsideTheOrigin) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // The archive address must be https on the update host itself, with no port, user part or
  // fragment; a query is allowed. The manifest here uses the flat form, with url and signature at
  // the top level instead of under platforms. Its signature "s" is no real one, yet the last case
  // is offered, since signatures are verified at install time.
  for (auto c :
       {Case{"http://updates.test/a.tar.gz", false}, Case{"https://other.test/a.tar.gz", false},
        Case{"https://updates.test:8443/a.tar.gz", false}, Case{"https://me@updates.test/a.tar.gz", false},
        Case{"https://updates.test/a.tar.gz#x", false}, Case{"https://updates.test/a.tar.gz?v=2", true}}) {
    server.routes(
        std::string(R"({"/updates/latest.json":{"status":200,"body":"{\"version\":\"0.2.0\",\"url\":\")") +
        c.url + R"(\",\"signature\":\"s\"}"}})");
    auto view = check();
    if (c.accepted) {
      EXPECT_EQ(view.phase, UpdatePhase::available) << c.url;
      EXPECT_EQ(state.update.pending()->url, c.url);
    } else {
      EXPECT_EQ(view.message, origin_refused) << c.url;
      EXPECT_FALSE(state.update.pending()) << c.url;
    }
  }
}

TEST_F(UpdateSteps, BusyGateReturnsTheCurrentView) {
  publish_good();
  check();
  // Holding the operation permit makes the test look like a running check or install. Both calls
  // must then hand back the unchanged view instead of waiting or failing.
  auto permit = state.update.operation.try_acquire();
  ASSERT_TRUE(permit);
  auto before = state.update.view();
  EXPECT_EQ(check(), before);
  EXPECT_EQ(install(), before);
  // The log holds the earlier manifest request, so the search is for the archive's name.
  EXPECT_EQ(server.requests().find("a.tar.gz\""), std::string::npos);
}

TEST_F(UpdateSteps, InstallRefusesInOrder) {
  EXPECT_EQ(install().message, "请先检查更新，再安装可用的新版本。");

  publish_good();
  check();
  {
    // A shared hold on the update lock is enough to refuse the install. It ends with this block,
    // so the next refusals come from their own causes.
    auto chooser = state.update_lock.try_read();  // a preview start or the open folder chooser
    auto view = install();
    EXPECT_EQ(view.message, "目录操作正在进行，请完成后重试更新。");
    EXPECT_EQ(view.version, "0.2.0");  // still pending
  }
  state.lifecycle.store(static_cast<std::uint8_t>(Lifecycle::ShuttingDown));
  EXPECT_EQ(install().message, "应用正在退出，请重新打开后再更新。");
  state.lifecycle.store(static_cast<std::uint8_t>(Lifecycle::Running));

  auto site = dir.path() / "site";
  fs::create_directory(site);
  // With the lock free and the lifecycle running, a live preview is the remaining reason to
  // refuse.
  auto preview = run(state.manager.start(site.string(), core::Scope::local));
  ASSERT_TRUE(preview);
  EXPECT_EQ(install().message, "请先停止所有预览，再重试更新。");
  EXPECT_EQ(server.requests().find("a.tar.gz\""), std::string::npos);  // nothing was downloaded
  ASSERT_TRUE(run(state.manager.stop(preview->id)));
  EXPECT_TRUE(state.update.pending());
  EXPECT_EQ(lifecycle(), Lifecycle::Running);
}

TEST_F(UpdateSteps, InterlocksAfterTheDownload) {
  // The conditions checked before the download must be checked again after it, because either can
  // change while bytes arrive.
  const auto before = test::snapshot(dir.path() / "Apps");
  auto site = dir.path() / "site";
  fs::create_directory(site);
  struct Case {
    const char* what;
    std::function<void()> during_download;
    const char* message;
    Lifecycle after;  // the updater leaves an exit that began on its own course
  };
  const Case cases[] = {
      {"the application began to exit",
       [&] { state.lifecycle.store(static_cast<std::uint8_t>(Lifecycle::ShuttingDown)); },
       "应用正在退出，请重新打开后再更新。", Lifecycle::ShuttingDown},
      {"a preview started meanwhile",
       [&] { ASSERT_TRUE(run(state.manager.start(site.string(), core::Scope::local))); },
       "请先停止所有预览，再重试更新。", Lifecycle::Running},
  };
  // The preview case has to stay last: its preview runs on until TearDown, and would make a later
  // install refuse before downloading anything.
  for (const auto& c : cases) {
    // Four pieces with pauses of 0.2 s keep the transfer open long enough for the other thread to
    // step in after the first bytes.
    publish_good(R"({"status":200,"body_file":"release.tar.gz","chunks":4,"chunk_delay":0.2})");
    ASSERT_EQ(check().phase, UpdatePhase::available);
    std::thread meanwhile([&] {
      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // The deadline keeps a download that never starts from hanging the test.
      while (state.update.view().downloaded == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      c.during_download();
    });
    auto view = install();
    meanwhile.join();
    EXPECT_EQ(view.message, c.message) << c.what;
    EXPECT_EQ(test::snapshot(dir.path() / "Apps"), before) << c.what;
    EXPECT_TRUE(restarts.empty()) << c.what;
    EXPECT_EQ(lifecycle(), c.after) << c.what;
    // The first case leaves ShuttingDown behind, which would refuse the next install at once.
    state.lifecycle.store(static_cast<std::uint8_t>(Lifecycle::Running));
  }
}

TEST_F(UpdateSteps, BadSignaturesLeaveEverythingInPlace) {
  test::SigningKey other;
  const auto before = test::snapshot(dir.path() / "Apps");
  struct Case {
    const char* what;
    std::function<void()> publish;
  };
  const Case cases[] = {
      {"another key", [&] { publish("0.2.0", other, "version:0.2.0"); }},
      {"no version field", [&] { publish("0.2.0", key, "timestamp:1\tfile:a.tar.gz"); }},
      {"another version", [&] { publish("0.2.0", key, "version:0.3.0"); }},
      {"tampered archive",
       [&] {
         // The tail is added after signing, so the served bytes no longer match a signature that
         // is otherwise correct.
         publish("0.2.0", key, "version:0.2.0");
         auto archive = server.folder() / "release.tar.gz";
         test::write_file(archive, test::read_file(archive) + "tail");
       }},
      {"tampered trusted comment",
       [&] {
         // Signed for 0.2.1 while 0.2.0 is offered. Editing the comment afterwards makes the
         // versions agree, so the refusal must come from minisign's signature over the trusted
         // comment and not from the version comparison.
         publish("0.2.0", key, "version:0.2.1");
         // Rewrite the served signature's trusted comment to name the offered version.
         auto routes = test::read_file(server.folder() / "routes.json");
         // The searched text is 14 characters long as stored in the file: 9 for the word, 2 for
         // each of the two escaped quotes and 1 for the colon. So `at` is the first character of
         // the base64 text, which runs to the next escaped quote.
         auto at = routes.find("signature\\\":\\\"") + 14;
         auto end = routes.find("\\\"", at);
         auto text = *base64_decode(routes.substr(at, end - at));
         // Both version texts have 13 characters, so the rest of the signature file keeps its
         // place.
         text.replace(text.find("version:0.2.1"), 13, "version:0.2.0");
         routes.replace(at, end - at, test::base64(text));
         server.routes(routes);
       }},
  };
  for (const auto& c : cases) {
    // Without this, publish would sign the archive left by the previous case, including the one
    // with the added tail.
    fs::remove(server.folder() / "release.tar.gz");
    c.publish();
    ASSERT_EQ(check().phase, UpdatePhase::available) << c.what;
    auto view = install();
    EXPECT_EQ(view.phase, UpdatePhase::error) << c.what;
    EXPECT_EQ(view.message, download_failed) << c.what;
    EXPECT_EQ(view.version, "0.2.0") << c.what;
    // Bytes did arrive, so the failure comes from verification and not from a refused request.
    EXPECT_GT(view.downloaded, 0u) << c.what;
    EXPECT_EQ(test::snapshot(dir.path() / "Apps"), before) << c.what;
    EXPECT_EQ(lifecycle(), Lifecycle::Running) << c.what;
    // The offer survives a failed install, so the user can try again without another check.
    EXPECT_TRUE(state.update.pending()) << c.what;
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateSteps, SlowOrFailedDownloadsFail) {
  // Four pieces with 0.6 s pauses need at least 1.8 s, well over this limit of 1 s.
  settings.download_limit = std::chrono::seconds(1);
  publish_good(R"({"status":200,"body_file":"release.tar.gz","chunks":4,"chunk_delay":0.6})");
  check();
  EXPECT_EQ(install().message, download_failed);
  publish_good(R"({"status":404,"body":"gone"})");
  check();
  EXPECT_EQ(install().message, download_failed);
  EXPECT_EQ(test::run_bundle(bundle), "0.1.2");
}

TEST_F(UpdateSteps, AnExitAbandonsTheRunningTransfer) {
  using namespace std::chrono_literals;
  // Should the transfer be waited for, these end it instead of the usual minutes.
  settings.check_limit = settings.download_limit = 15s;
  // Starts the operation, waits until it is visibly under way, begins the shutdown and expects the
  // result within 3 s. That is far below the 15 s limits set above, so a result in time means the
  // transfer was dropped and did not run into its limit. The lifecycle is then set back so that a
  // second operation can follow.
  auto exit_when = [&](std::function<bool()> under_way, asio::awaitable<UpdateView> operation) {
    auto task = asio::co_spawn(runtime.executor(), std::move(operation), asio::use_future);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!under_way() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(under_way());
    EXPECT_TRUE(state.begin_shutdown());
    EXPECT_EQ(task.wait_for(3s), std::future_status::ready) << "the transfer was waited for";
    auto view = task.get();
    state.lifecycle.store(static_cast<std::uint8_t>(Lifecycle::Running));
    return view;
  };

  // A manifest that takes a minute to come.
  server.routes(R"({"/updates/latest.json":{"status":204,"delay":60}})");
  // This is the first request of the test, so a match in the log cannot stem from an earlier
  // check.
  auto view = exit_when([&] { return server.requests().find("latest.json") != std::string::npos; },
                        desktop::check(state, runtime, settings));
  EXPECT_EQ(view.message, connect_failed);

  // An archive that trickles in for 100 s.
  publish_good(R"({"status":200,"body_file":"release.tar.gz","chunks":100,"chunk_delay":1})");
  ASSERT_EQ(check().phase, UpdatePhase::available);
  // The two install steps are called separately here, because exit_when needs the unstarted
  // install to spawn it itself, and the fixture's install() would block until the end.
  auto prepared = run(prepare_install(state));
  ASSERT_TRUE(prepared);
  view = exit_when([&] { return state.update.view().downloaded > 0; },
                   desktop::install(state, runtime, settings, std::move(*prepared), restart));
  EXPECT_EQ(view.message, "应用正在退出，请重新打开后再更新。");
  EXPECT_EQ(test::run_bundle(bundle), "0.1.2");
  EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateSteps, InstallsThroughTheCommandsAndAsksForARestart) {
  // Five pieces with 0.15 s pauses take at least 0.6 s, which leaves room for many polls at 20 ms
  // and for the attempt to start a preview.
  publish_good(R"({"status":200,"body_file":"release.tar.gz","chunks":5,"chunk_delay":0.15})");
  Updater updater(state, runtime, settings, restart);
  MainWindow main;
  auto reply = run(update_check(main, state, updater));
  ASSERT_TRUE(std::holds_alternative<Answer>(reply));
  EXPECT_NE(
      std::get<Answer>(reply).json.find(R"("phase":"available","currentVersion":"0.1.2","version":"0.2.0")"),
      std::string::npos);

  // update_state keeps answering while the download runs.
  std::atomic<bool> done = false;
  std::vector<std::string> seen;
  std::thread poll([&] {
    // Only this thread writes `seen`, and the test reads it after the join, so it needs no lock.
    while (!done) {
      // Once the install has committed the exit, the commands answer SERVER_STOPPED.
      auto polled = update_state(main, state);
      if (const auto* answer = std::get_if<Answer>(&polled)) seen.push_back(answer->json);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // No preview can start while the install holds the interlock.
  std::optional<Reply> refused_start;
  std::thread starter([&] {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waiting for the first bytes makes sure that the install already holds the interlock when the
    // preview is tried.
    while (state.update.view().downloaded == 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    refused_start = run(preview_start(main, state, dir.path().string(), core::Scope::local, false));
  });
  reply = run(update_install(main, state, updater));
  done = true;
  poll.join();
  starter.join();
  ASSERT_TRUE(refused_start && std::holds_alternative<commands::CommandError>(*refused_start));
  EXPECT_EQ(std::get<commands::CommandError>(*refused_start).code, std::string_view("UPDATE_BUSY"));

  ASSERT_TRUE(std::holds_alternative<Answer>(reply));
  EXPECT_NE(std::get<Answer>(reply).json.find(R"("phase":"installing")"), std::string::npos)
      << std::get<Answer>(reply).json;
  EXPECT_NE(std::get<Answer>(reply).json.find("更新已验证，正在安装…"), std::string::npos);
  auto size = fs::file_size(server.folder() / "release.tar.gz");
  bool partial = false;
  for (const auto& json : seen) {
    // Looks for a poll strictly between start and end: a downloaded count that is neither 0 nor
    // the full size. Such a view must also give the archive's size as its total.
    if (json.find(R"("phase":"downloading")") != std::string::npos &&
        json.find(R"("downloaded":0,)") == std::string::npos &&
        json.find(R"("downloaded":)" + std::to_string(size) + ",") == std::string::npos) {
      partial = true;
      EXPECT_NE(json.find(R"("total":)" + std::to_string(size)), std::string::npos) << json;
    }
  }
  EXPECT_TRUE(partial) << "no poll saw the download under way";

  // Success leaves the lifecycle at Exiting, unlike the failures, which return to Running.
  EXPECT_EQ(lifecycle(), Lifecycle::Exiting);
  ASSERT_EQ(restarts.size(), 1u);
  // The new bundle takes the old one's path, so the executable to restart is where it was before.
  EXPECT_EQ(restarts[0], bundle / "Contents/Linux/tessary");
  EXPECT_EQ(test::run_bundle(bundle), "0.2.0");
  // This file belongs to the old version; its absence shows that the bundle was replaced and not
  // merged with the new one.
  EXPECT_FALSE(fs::exists(bundle / "Contents/0.1.2.txt"));
  // A single entry in Apps means that no unpacked copy or backup is left beside the bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Apps"), fs::directory_iterator()), 1);
  // Accept of the archive request.
  EXPECT_NE(server.requests().find(R"("Accept": "application/octet-stream")"), std::string::npos);
}

TEST_F(UpdateSteps, ProgressWithoutALengthHasNoTotal) {
  // The server leaves out the length, so the total stays unknown while the byte count still
  // reaches the full size.
  publish_good(R"({"status":200,"body_file":"release.tar.gz","length":false})");
  check();
  // The view after the install shows what the last progress event left.
  auto view = install();
  EXPECT_EQ(view.phase, UpdatePhase::installing);
  EXPECT_EQ(view.total, std::nullopt);
  EXPECT_EQ(view.downloaded, fs::file_size(server.folder() / "release.tar.gz"));
}

TEST_F(UpdateSteps, FailedReplacementKeepsTheOldBundleAndClosesTheRegistry) {
  // Correctly signed, but it cannot be unpacked.
  auto archive = server.folder() / "release.tar.gz";
  // Written before publishing, so publish signs this file instead of building an archive. The
  // signature passes and the failure comes at unpacking.
  test::write_file(archive, "this is not a gzip-compressed tar archive");
  publish_good();
  check();
  const auto before = test::snapshot(dir.path() / "Apps");
  auto view = install();
  EXPECT_EQ(view.phase, UpdatePhase::error);
  EXPECT_EQ(view.message, replace_failed);
  // The application goes on running and keeps the offer, but the preview registry was closed for
  // the replacement and stays closed, as the refused start below shows.
  EXPECT_EQ(lifecycle(), Lifecycle::Running);
  EXPECT_EQ(test::snapshot(dir.path() / "Apps"), before);
  EXPECT_TRUE(restarts.empty());
  EXPECT_TRUE(state.update.pending());
  auto site = dir.path() / "site";
  fs::create_directory(site);
  auto started = run(state.manager.start(site.string(), core::Scope::local));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), core::Error::ServerStopped);
}

}  // namespace
}  // namespace tessary::desktop
