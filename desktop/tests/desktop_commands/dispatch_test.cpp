#include "dispatch.hpp"

#include <thread>

#include "command_fakes.hpp"

namespace tessary::desktop::test {
namespace {

// One well-formed call of each command; the folder chooser is answered by the tests that open it.
struct Call {
  const char* name;
  const char* args;
};
constexpr Call every_command[] = {
    {"preview_state", "{}"},
    {"preview_start", R"({"path":"/nonexistent-for-tessary-tests","scope":"local"})"},
    {"preview_stop", R"({"id":"preview-99"})"},
    {"preview_pick_folder", "{}"},
    {"preview_open", R"({"id":"preview-99","url":"http://127.0.0.1:1/"})"},
    {"preview_copy", R"({"id":"preview-99","url":"http://127.0.0.1:1/"})"},
    {"update_state", "{}"},
    {"update_check", "{}"},
    {"update_install", "{}"},
};

using Dispatch = Commands;

TEST_F(Dispatch, OnlyTheNineExactNamesAreHandled) {
  using namespace std::literals;
  for (std::string_view name :
       {"preview_list"sv, "Preview_state"sv, "preview_state "sv, " preview_state"sv, "PREVIEW_STATE"sv,
        "preview-state"sv, "previewState"sv, ""sv, "update_state\0"sv}) {
    const Reply reply = call(name);
    expect_rejection(reply);
    EXPECT_EQ(reply_text(reply), "command not found") << name;
  }
  // Until the updater fills its hook, its two commands are unknown names too.
  CommandContext without_updater{state, runtime, {dialog, opener, clipboard}};
  for (const char* name : {"update_check", "update_install"}) {
    std::optional<Reply> got;
    dispatch(without_updater, name, "{}", main_page, [&](Reply reply) { got = reply; });
    ASSERT_TRUE(got) << name;
    expect_rejection(*got);
  }
  EXPECT_EQ(updates.checks + updates.installs, 0);
}

TEST_F(Dispatch, MalformedArgumentsAreRejectedBeforeAnyCheck) {
  const Call bad[] = {
      {"preview_start", R"({"scope":"local"})"},
      {"preview_start", R"({"path":null,"scope":"local"})"},
      {"preview_start", R"({"path":7,"scope":"local"})"},
      {"preview_start", R"({"path":["/tmp"],"scope":"local"})"},
      {"preview_start", R"({"path":"/tmp"})"},
      {"preview_start", R"({"path":"/tmp","scope":null})"},
      {"preview_start", R"({"path":"/tmp","scope":"LAN"})"},
      {"preview_start", R"({"path":"/tmp","scope":"public"})"},
      {"preview_start", R"({"path":"/tmp","scope":1})"},
      {"preview_start", R"({"path":"/tmp","scope":"local","live":null})"},
      {"preview_start", R"({"path":"/tmp","scope":"local","live":"true"})"},
      {"preview_start", R"({"path":"/tmp","scope":"local","live":1})"},
      {"preview_stop", "{}"},
      {"preview_stop", R"({"id":3})"},
      {"preview_open", R"({"id":"preview-1"})"},
      {"preview_open", R"({"url":"http://127.0.0.1:1/"})"},
      {"preview_copy", R"({"id":"preview-1","url":false})"},
      {"preview_copy", R"({"id":null,"url":"http://127.0.0.1:1/"})"},
      {"preview_state", "not json"},
      {"preview_state", "[]"},
      {"update_state", "null"},
      {"preview_stop", R"("preview-1")"},
  };
  // A forbidden caller and an exiting application do not change that: decoding comes first.
  const auto stranger = std::make_shared<RecordedCaller>("other", "https://example.com/");
  for (const auto& c : bad) {
    expect_rejection(call(c.name, c.args));
    expect_rejection(call(c.name, c.args, stranger));
  }
  set_lifecycle(Lifecycle::ShuttingDown);
  for (const auto& c : bad) expect_rejection(call(c.name, c.args));
  EXPECT_EQ(dialog.count() + opener.seen().size() + clipboard.seen().size(), 0u);
}

TEST_F(Dispatch, ExtraArgumentsAreIgnoredAndBothScopesDecode) {
  expect_answer(
      call("preview_state", R"({"unexpected":1})"),
      in_this_version(
          R"({"previews":[],"version":"{version}","folderPickerAvailable":true,"recentFolders":[]})"));
  for (const char* scope : {"local", "lan"})
    expect_error(call("preview_start", std::string(R"({"path":"relative","scope":")") + scope + "\"}"),
                 commands::errors::not_a_full_path);
}

TEST_F(Dispatch, EveryCommandRefusesCallersOtherThanTheMainPage) {
  const std::shared_ptr<const Caller> callers[] = {
      std::make_shared<RecordedCaller>("settings", page_address),
      std::make_shared<RecordedCaller>("main", std::nullopt),
      std::make_shared<RecordedCaller>("main", "https://example.com/"),
      std::make_shared<RecordedCaller>("main", "http://127.0.0.1:4792/"),
      std::make_shared<RecordedCaller>("main", "tessary://user:pw@localhost/"),
  };
  for (const auto& caller : callers)
    for (const auto& c : every_command)
      expect_error(call(c.name, c.args, caller), commands::errors::forbidden);
  EXPECT_EQ(dialog.count() + opener.seen().size() + clipboard.seen().size(), 0u);
  EXPECT_EQ(updates.checks + updates.installs, 0);
}

TEST_F(Dispatch, ShuttingDownAndExitingRefuseEveryCommand) {
  for (Lifecycle stage : {Lifecycle::ShuttingDown, Lifecycle::Exiting}) {
    set_lifecycle(stage);
    for (const auto& c : every_command) expect_error(call(c.name, c.args), commands::errors::exiting);
  }
  EXPECT_EQ(dialog.count() + opener.seen().size() + clipboard.seen().size(), 0u);
  EXPECT_EQ(updates.checks + updates.installs, 0);
}

TEST_F(Dispatch, UpdatingPassesTheCallerCheck) {
  set_lifecycle(Lifecycle::Updating);
  expect_answer(
      call("preview_state"),
      in_this_version(
          R"({"previews":[],"version":"{version}","folderPickerAvailable":true,"recentFolders":[]})"));
  expect_error(call("preview_stop", R"({"id":"preview-99"})"),
               commands::from_core(core::Error::PreviewNotFound));
  expect_error(call("preview_open", R"({"id":"preview-99","url":"http://127.0.0.1:1/"})"),
               commands::errors::url_not_current);
  expect_error(call("preview_copy", R"({"id":"preview-99","url":"http://127.0.0.1:1/"})"),
               commands::errors::url_not_current);
  expect_error(call("preview_start", R"({"path":"/nonexistent-for-tessary-tests","scope":"local"})"),
               commands::from_core(core::Error::InvalidFolder));
  EXPECT_TRUE(std::holds_alternative<Answer>(call("update_state")));
  EXPECT_TRUE(std::holds_alternative<Answer>(call("update_check")));
  EXPECT_TRUE(std::holds_alternative<Answer>(call("update_install")));

  auto picked = start("preview_pick_folder");
  ASSERT_TRUE(dialog.wait_shown(1));
  dialog.take(0).answer(std::nullopt);
  expect_answer(picked.get(), R"({"path":null})");
}

TEST_F(Dispatch, UpdateStateAnswersAtOnceEvenWhileAnOperationRuns) {
  const auto permit = state.update.operation.try_acquire();
  ASSERT_TRUE(permit);
  state.update.check_started();
  std::optional<Reply> got;
  std::thread::id answered_on;
  dispatch(context, "update_state", "{}", main_page, [&](Reply reply) {
    got = reply;
    answered_on = std::this_thread::get_id();
  });
  ASSERT_TRUE(got);  // within the dispatch call itself
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  expect_answer(*got, in_this_version(R"({"phase":"checking","currentVersion":"{version}","version":null,)"
                                      R"("notes":null,"downloaded":0,"total":null,"message":null})"));
}

TEST_F(Dispatch, UpdateCommandsAnswerTheViewTheUpdaterReturns) {
  expect_answer(
      call("update_check"),
      in_this_version(R"({"phase":"upToDate","currentVersion":"{version}","version":null,"notes":null,)"
                      R"("downloaded":0,"total":null,"message":null})"));
  expect_answer(
      call("update_install"),
      in_this_version(R"({"phase":"error","currentVersion":"{version}","version":null,"notes":null,)"
                      R"("downloaded":0,"total":null,)"
                      R"("message":"请先检查更新，再安装可用的新版本。"})"));
  EXPECT_EQ(updates.checks, 1);
  EXPECT_EQ(updates.installs, 1);
}

}  // namespace
}  // namespace tessary::desktop::test
