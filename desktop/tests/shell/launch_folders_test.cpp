#include "launch_folders.hpp"

#include <gtest/gtest.h>

namespace tessary::desktop {
namespace {

// What the page hears of each way a launch's start can end. A folder whose name is not UTF-8
// reaches the page by its shown name.
TEST(LaunchFolders, EachStartIsTold) {
  core::Preview preview;
  preview.id = "preview-3";
  preview.name = "caf\uFFFD";
  preview.path = "/srv/caf\uFFFD";
  preview.port = 4321;
  preview.urls = {"http://127.0.0.1:4321/"};
  preview.started_at = "2025-03-01T08:15:30+00:00";
  const struct {
    std::optional<StartOutcome> outcome;
    const char* event;
  } cases[] = {
      {preview,
       R"({"type":"started","preview":{"id":"preview-3","name":"caf�","path":"/srv/caf�","port":4321,)"
       R"("urls":["http://127.0.0.1:4321/"],"scope":"local","startedAt":"2025-03-01T08:15:30+00:00",)"
       R"("live":false,"https":false,"caFingerprint":null}})"},
      {std::unexpected(commands::errors::update_busy_start),
       R"({"type":"startFailed","error":{"code":"UPDATE_BUSY","message":"更新正在进行，请稍后再开启预览。"}})"},
      {std::nullopt, R"({"type":"startFailed","error":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(start_event(c.outcome), c.event);
}

}  // namespace
}  // namespace tessary::desktop
