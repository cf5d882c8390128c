#include "external_commands.hpp"

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>

#include "command_fakes.hpp"

namespace tessary::desktop::test {
namespace {

namespace fs = std::filesystem;

using Picker = Commands;

TEST_F(Picker, AnswersTheChosenPathOrNullAndShowsTheRightChooser) {
  auto chosen = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(1));
  const auto shown = dialog.take(0);
  EXPECT_EQ(shown.parent_label, "main");
  EXPECT_EQ(shown.title, "选择要预览的文件夹");
  shown.answer("/home/用户/站点");
  expect_answer(chosen.get(), R"({"path":"/home/用户/站点"})");

  auto cancelled = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(2));
  dialog.take(1).answer(std::nullopt);
  expect_answer(cancelled.get(), R"({"path":null})");
}

TEST_F(Picker, OneChooserAtATimeAndItKeepsAnInstallOut) {
  auto first = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(1));
  expect_error(call("preview_pick_folder"), commands::errors::picker_busy);
  EXPECT_FALSE(state.update_lock.try_write());  // an install would refuse now
  EXPECT_TRUE(state.update_lock.try_read());    // while a preview start still may
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  // The first call is unaffected by the refused second one.
  dialog.take(0).answer("/srv/a");
  dialog.forget_all();
  expect_answer(first.get(), R"({"path":"/srv/a"})");
  // Free again the moment the answer is out.
  EXPECT_TRUE(state.update_lock.try_write());
  auto again = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(1));
  dialog.take(0).answer(std::nullopt);
  expect_answer(again.get(), R"({"path":null})");
}

TEST_F(Picker, AnUpdateInstallRefusesItWithoutShowingAChooser) {
  const auto install = state.update_lock.try_write();
  ASSERT_TRUE(install);
  expect_error(call("preview_pick_folder"), commands::errors::update_busy_pick);
  EXPECT_EQ(dialog.count(), 0u);
  EXPECT_EQ(state.picker.available(), 1u);
}

TEST_F(Picker, AChooserThatNeverAnswersFailsAndFreesTheGate) {
  dialog.fail_to_show = true;
  expect_error(call("preview_pick_folder"), commands::errors::picker_failed);
  EXPECT_EQ(state.picker.available(), 1u);
  EXPECT_TRUE(state.update_lock.try_write());

  // Shown, then its callback dropped unrun.
  dialog.fail_to_show = false;
  auto dropped = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(1));
  dialog.forget_all();
  expect_error(dropped.get(), commands::errors::picker_failed);
  EXPECT_EQ(state.picker.available(), 1u);
}

TEST_F(Picker, AFolderChosenWhileTheExitBeganIsDropped) {
  for (Lifecycle stage : {Lifecycle::ShuttingDown, Lifecycle::Exiting}) {
    set_lifecycle(Lifecycle::Running);
    dialog.forget_all();
    auto chosen = start("preview_pick_folder");
    ASSERT_TRUE(dialog.wait_shown(1));
    set_lifecycle(stage);
    dialog.take(0).answer("/srv/a");
    expect_error(chosen.get(), commands::errors::exiting);
  }
}

TEST_F(Picker, APathThatIsNotUtf8IsRejectedByTheBridge) {
  auto chosen = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(1));
  dialog.take(0).answer("/srv/\xff");
  expect_rejection(chosen.get());
}

TEST_F(Picker, OnlyTheFirstAnswerCounts) {
  auto chosen = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(1));
  const auto answer = dialog.take(0).answer;
  answer("/srv/first");
  answer("/srv/second");
  expect_answer(chosen.get(), R"({"path":"/srv/first"})");
  EXPECT_EQ(state.picker.available(), 1u);
}

class OpenAndCopy : public Commands {
 protected:
  fs::path root = fs::temp_directory_path() / ("tessary-open-" + std::to_string(::getpid()));
  OpenAndCopy() {
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
  }
  ~OpenAndCopy() override {
    runtime_shutdown();
    fs::remove_all(root);
  }
  struct Started {
    std::string id;
    std::vector<std::string> urls;
  };
  Started start_preview(const fs::path& path, std::string_view scope) {
    const Reply reply = call("preview_start", std::string(R"({"path":")") + path.string() + R"(","scope":")" +
                                                  std::string(scope) + "\"}");
    EXPECT_TRUE(resolves(reply)) << describe(reply);
    if (!resolves(reply)) return {};
    const auto preview = boost::json::parse(reply_text(reply)).at("preview");
    Started out{std::string(preview.at("id").as_string()), {}};
    for (const auto& url : preview.at("urls").as_array()) out.urls.emplace_back(url.as_string());
    return out;
  }
  static std::string args(const std::string& id, const std::string& url) {
    return R"({"id":")" + id + R"(","url":")" + url + "\"}";
  }
};

TEST_F(OpenAndCopy, EveryCurrentUrlOfThePreviewWorks) {
  const auto a = start_preview(root / "a", "lan");
  ASSERT_FALSE(a.urls.empty());
  for (const auto& url : a.urls) {
    expect_answer(call("preview_copy", args(a.id, url)), R"({"ok":true})");
    expect_answer(call("preview_open", args(a.id, url)), R"({"ok":true})");
  }
  EXPECT_EQ(clipboard.seen(), a.urls);
  EXPECT_EQ(opener.seen(), a.urls);
}

TEST_F(OpenAndCopy, AnythingButACurrentUrlOfThatIdIsNotFoundAndTouchesNothing) {
  const auto a = start_preview(root / "a", "local");
  const auto b = start_preview(root / "b", "local");
  ASSERT_FALSE(a.urls.empty());
  ASSERT_FALSE(b.urls.empty());
  const std::string url = a.urls.front();
  const std::pair<std::string, std::string> wrong[] = {
      {a.id, b.urls.front()},                 // another preview's URL
      {b.id, url},                            // the right URL under another id
      {a.id, url.substr(0, url.size() - 1)},  // without its trailing "/"
      {a.id, url + "index.html"},             // a path beneath it
      {a.id, "HTTP" + url.substr(4)},         // no case folding
      {a.id, "http://localhost:" + url.substr(url.rfind(':') + 1)},
      {"preview-99", url},
      {"", url},
      {a.id, ""},
  };
  for (const auto& [id, bad] : wrong)
    for (const char* name : {"preview_open", "preview_copy"})
      expect_error(call(name, args(id, bad)), commands::errors::url_not_current);

  // A stopped preview's URLs are gone as well.
  expect_answer(call("preview_stop", R"({"id":")" + a.id + "\"}"), R"({"ok":true})");
  expect_error(call("preview_open", args(a.id, url)), commands::errors::url_not_current);
  expect_error(call("preview_copy", args(a.id, url)), commands::errors::url_not_current);
  EXPECT_TRUE(opener.seen().empty());
  EXPECT_TRUE(clipboard.seen().empty());
}

TEST_F(OpenAndCopy, FacilityFailuresHaveTheirOwnErrors) {
  const auto a = start_preview(root / "a", "local");
  ASSERT_FALSE(a.urls.empty());
  opener.succeed = false;
  clipboard.succeed = false;
  expect_error(call("preview_open", args(a.id, a.urls.front())), commands::errors::browser_unavailable);
  expect_error(call("preview_copy", args(a.id, a.urls.front())), commands::errors::clipboard_unavailable);
}

TEST_F(OpenAndCopy, NeitherWaitsForTheInterlocks) {
  const auto a = start_preview(root / "a", "local");
  ASSERT_FALSE(a.urls.empty());
  const auto install = state.update_lock.try_write();
  const auto chooser = state.picker.try_acquire();
  ASSERT_TRUE(install && chooser);
  expect_answer(call("preview_open", args(a.id, a.urls.front())), R"({"ok":true})");
  expect_answer(call("preview_copy", args(a.id, a.urls.front())), R"({"ok":true})");
}

}  // namespace
}  // namespace tessary::desktop::test
