/*
 * Calls UpdateState's events by hand and compares the UpdateView each one returns with the phase,
 * texts and counters expected. An offer enters through update_available, is kept as the pending
 * update, and should outlive refused installs, failed downloads and the final commit, until a new
 * check clears it. Since every event changes the one state, the order of calls in a test matters:
 * the counters and messages that one event leaves behind are what the next must keep or reset. The
 * rest covers the JSON form of a view and the permit that admits one operation at a time.
 */
#include "update_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tessary::desktop {
namespace {

// Only the version, the notes and the URL are ever compared below; the signature and the empty
// last field just complete the aggregate.
PendingUpdate offer(std::string version, std::optional<std::string> notes) {
  return {std::move(version), std::move(notes), "https://updates.example/tessary.tar.gz", "sig", {}};
}

TEST(UpdateView, JsonHasAllSevenKeysInOrderWithNullsAndIntegers) {
  // The whole string is compared, so a renamed, moved or omitted key fails. An empty optional has
  // to appear as null and not vanish.
  EXPECT_EQ(to_json(UpdateState("0.1.2").view()),
            R"({"phase":"idle","currentVersion":"0.1.2","version":null,"notes":null,)"
            R"("downloaded":0,"total":null,"message":null})");

  // 18446744073709551615 is the largest 64-bit unsigned value. Written through a signed integer or
  // a double it would come out as another number, so it shows that the counters keep their full
  // range. The notes hold real quotes and a real newline, which must be escaped, while the Chinese
  // text must stay as plain UTF-8.
  const UpdateView full{UpdatePhase::downloading,
                        "0.1.2",
                        "0.2.0",
                        "修复 \"引号\"\n",
                        18446744073709551615u,
                        18446744073709551615u,
                        "正在验证更新文件…"};
  EXPECT_EQ(
      to_json(full),
      R"({"phase":"downloading","currentVersion":"0.1.2","version":"0.2.0","notes":"修复 \"引号\"\n",)"
      R"("downloaded":18446744073709551615,"total":18446744073709551615,"message":"正在验证更新文件…"})");
}

TEST(UpdateView, PhaseStrings) {
  // up_to_date is the one phase whose text differs from its enumerator: it is written in camel
  // case.
  const std::pair<UpdatePhase, const char*> phases[] = {
      {UpdatePhase::idle, "idle"},
      {UpdatePhase::checking, "checking"},
      {UpdatePhase::available, "available"},
      {UpdatePhase::up_to_date, "upToDate"},
      {UpdatePhase::downloading, "downloading"},
      {UpdatePhase::installing, "installing"},
      {UpdatePhase::error, "error"},
  };
  for (const auto& [phase, text] : phases) EXPECT_EQ(to_string(phase), text);
}

TEST(UpdateState, EveryFailureEventSetsItsTextAndKeepsTheRest) {
  using Event = UpdateView (UpdateState::*)();
  // All of these events take no argument and return a view, so one member pointer type fits the
  // table. A refusal before the download and its counterpart after it share a text, both for
  // running previews and for an exiting application.
  const std::pair<Event, const char*> events[] = {
      {&UpdateState::config_unusable, "无法读取更新配置，请重新安装正式版本。"},
      {&UpdateState::no_self_update,
       "这个版本不会自行更新：只有从发布包 Tessary.app 运行的正式版本才能检查和安装更新。"},
      {&UpdateState::check_failed, "暂时无法连接更新服务，请检查网络后重试。"},
      {&UpdateState::origin_rejected, "更新下载地址不符合安全要求，请稍后重试。"},
      {&UpdateState::install_interlocked, "目录操作正在进行，请完成后重试更新。"},
      {&UpdateState::install_exiting, "应用正在退出，请重新打开后再更新。"},
      {&UpdateState::install_previews_running, "请先停止所有预览，再重试更新。"},
      {&UpdateState::install_nothing_pending, "请先检查更新，再安装可用的新版本。"},
      {&UpdateState::download_failed, "下载或签名验证失败，更新尚未安装，请重试。"},
      {&UpdateState::previews_running_after_download, "请先停止所有预览，再重试更新。"},
      {&UpdateState::exiting_before_commit, "应用正在退出，请重新打开后再更新。"},
      {&UpdateState::replace_failed, "安装失败。预览服务已停止，请重启应用后重试更新。"},
  };
  for (const auto& [event, text] : events) {
    // A fresh state for each event, so no message or phase left by the previous one can make a
    // check pass.
    UpdateState state("0.1.2");
    state.check_started();
    state.update_available(offer("0.2.0", "notes"));
    state.download_started();
    // Gives the counters values other than their defaults of 0 and empty; otherwise an event that
    // wrongly reset them would go unnoticed.
    state.chunk_received(10, 100);
    const UpdateView view = (state.*event)();
    // The returned view must also be the stored one, as a later view() call reads it.
    EXPECT_EQ(view, state.view());
    EXPECT_EQ(view.phase, UpdatePhase::error) << text;
    EXPECT_EQ(view.message, text);
    EXPECT_EQ(view.version, "0.2.0") << text;
    EXPECT_EQ(view.notes, "notes") << text;
    EXPECT_EQ(view.downloaded, 10u) << text;
    EXPECT_EQ(view.total, 100u) << text;
    // The offer has to survive the failure, or a retry would need a new check first.
    EXPECT_TRUE(state.pending().has_value()) << text;
  }
}

TEST(UpdateState, ACompleteUpdateWalksThroughItsPhases) {
  UpdateState state("0.1.2");
  EXPECT_EQ(state.view().current_version, "0.1.2");

  state.check_started();
  UpdateView view = state.update_available(offer("0.2.0", std::nullopt));
  EXPECT_EQ(view.phase, UpdatePhase::available);
  EXPECT_EQ(view.version, "0.2.0");
  EXPECT_EQ(view.notes, std::nullopt);
  ASSERT_TRUE(state.pending());
  EXPECT_EQ(state.pending()->url, "https://updates.example/tessary.tar.gz");

  // A refused install keeps the offer, so the next install can proceed with it.
  state.install_previews_running();
  // The refusal just before left an error phase and a message; starting the download must replace
  // the one and clear the other.
  view = state.download_started();
  EXPECT_EQ(view.phase, UpdatePhase::downloading);
  EXPECT_EQ(view.version, "0.2.0");
  EXPECT_EQ(view.message, std::nullopt);

  // No announced length: total stays empty while the count grows.
  state.chunk_received(5, std::nullopt);
  view = state.chunk_received(7, std::nullopt);
  EXPECT_EQ(view.downloaded, 12u);
  EXPECT_EQ(view.total, std::nullopt);
  // The total follows the chunk that announces it, even a late one: after 5 + 7 + 3 bytes it turns
  // from empty to 15.
  EXPECT_EQ(state.chunk_received(3, 15).total, 15u);

  // Verification is no phase of its own: the phase stays at downloading and only the message
  // changes.
  view = state.download_complete();
  EXPECT_EQ(view.phase, UpdatePhase::downloading);
  EXPECT_EQ(view.message, "正在验证更新文件…");
  view = state.install_committed();
  EXPECT_EQ(view.phase, UpdatePhase::installing);
  EXPECT_EQ(view.message, "更新已验证，正在安装…");
  EXPECT_TRUE(state.pending());
}

TEST(UpdateState, ANewCheckClearsTheLastOneAndADownloadRestartsItsCounters) {
  UpdateState state("0.1.2");
  state.check_started();
  state.update_available(offer("0.2.0", "notes"));
  state.download_started();
  state.chunk_received(50, 80);
  state.download_failed();

  // Retrying the download starts from zero and drops the failure text.
  UpdateView view = state.download_started();
  EXPECT_EQ(view.downloaded, 0u);
  EXPECT_EQ(view.total, std::nullopt);
  EXPECT_EQ(view.message, std::nullopt);
  EXPECT_EQ(view.version, "0.2.0");

  // Fills the counters again, since the restarted download had emptied them and the new check
  // would have nothing to clear.
  state.chunk_received(50, 80);
  view = state.check_started();
  // Comparing the whole view shows that nothing of the old offer is left, neither its version and
  // notes nor the 50 of 80 bytes.
  EXPECT_EQ(view, (UpdateView{UpdatePhase::checking, "0.1.2", std::nullopt, std::nullopt, 0, std::nullopt,
                              std::nullopt}));
  EXPECT_FALSE(state.pending());
  view = state.up_to_date();
  EXPECT_EQ(view.phase, UpdatePhase::up_to_date);
  EXPECT_EQ(view.version, std::nullopt);
  EXPECT_EQ(view.notes, std::nullopt);
}

TEST(UpdateState, DownloadedSaturatesInsteadOfWrapping) {
  UpdateState state("0.1.2");
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  // One below the limit, so adding 1 reaches it exactly. With wrapping, 5 more would give 4, and
  // adding the maximum to itself would give the maximum less one.
  state.chunk_received(most - 1, std::nullopt);
  EXPECT_EQ(state.chunk_received(1, std::nullopt).downloaded, most);
  EXPECT_EQ(state.chunk_received(5, std::nullopt).downloaded, most);
  EXPECT_EQ(state.chunk_received(most, std::nullopt).downloaded, most);
}

TEST(UpdateState, ErrorCopiesTheText) {
  UpdateState state("0.1.2");
  {
    // The string is overwritten and then destroyed before the view is read, so a state that merely
    // referred to it could not still show the first text.
    std::string text = "临时";
    state.error(text);
    text = "changed";
  }
  EXPECT_EQ(state.view().message, "临时");
}

TEST(UpdateState, OperationAdmitsOneHolderAtATime) {
  UpdateState state("0.1.2");
  auto first = state.operation.try_acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(state.operation.try_acquire());
  auto moved = std::move(*first);  // an owned permit may change hands
  // Destroys the moved-from permit. It no longer owns the operation, so the next attempt must
  // still be refused.
  first.reset();
  EXPECT_FALSE(state.operation.try_acquire());
  { auto gone = std::move(moved); }
  // Only the end of the last owner, in the scope above, frees the operation.
  EXPECT_TRUE(state.operation.try_acquire());
}

}  // namespace
}  // namespace tessary::desktop
