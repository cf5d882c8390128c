// Live previews through the loop their users run all day: folders rebuilt, swapped and saved
// at once, and live mode turned off while a page asks for its stream.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
