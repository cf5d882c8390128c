#include "exit_path.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "desktop_state.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::desktop {
namespace {

using namespace std::chrono_literals;

// An exit path whose registry shutdown waits for the test's go, and whose shell records what
// it was asked to do.
struct ExitPathTest : ::testing::Test {
  core::Runtime runtime{2, 1};
  DesktopState state{runtime};
  std::atomic<int> shutdowns{0}, exit_asks{0}, quits{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> asked;

  ExitPath exit{state, runtime.executor(),
                ExitPath::Hooks{
                    .shutdown_registry = [this]() -> boost::asio::awaitable<void> {
                      ++shutdowns;
                      released.wait();
                      co_return;
                    },
                    .ask_exit =
                        [this] {
                          if (++exit_asks == 1) asked.set_value();
                        },
                    .quit_loop = [this] { ++quits; },
                }};

  void wait_for_exit_ask() { ASSERT_EQ(asked.get_future().wait_for(5s), std::future_status::ready); }
};

TEST_F(ExitPathTest, OneShutdownThenTheLoopMayEnd) {
  exit.request_shutdown();
  exit.request_shutdown();  // a second close during the shutdown
  exit.exit_requested();    // an exit request during the shutdown is held back
  EXPECT_EQ(state.current_lifecycle(), Lifecycle::ShuttingDown);
  EXPECT_EQ(quits.load(), 0);
  release.set_value();
  wait_for_exit_ask();
  EXPECT_EQ(state.current_lifecycle(), Lifecycle::Exiting);
  EXPECT_EQ(shutdowns.load(), 1);
  exit.exit_requested();  // the request made by the finished shutdown
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(ExitPathTest, CloseDuringAnInstallIsSwallowed) {
  ASSERT_TRUE(state.begin_update());
  exit.request_shutdown();
  exit.exit_requested();
  EXPECT_EQ(state.current_lifecycle(), Lifecycle::Updating);
  EXPECT_EQ(shutdowns.load(), 0);
  EXPECT_EQ(quits.load(), 0);
  release.set_value();
}

TEST_F(ExitPathTest, LoopEndStopsWhatStillRuns) {
  release.set_value();
  exit.loop_ended();  // the loop ended without any exit request
  EXPECT_EQ(shutdowns.load(), 1);
  // The exit has begun all the same: a running update transfer sees it and gives up.
  EXPECT_EQ(state.current_lifecycle(), Lifecycle::ShuttingDown);
  EXPECT_EQ(exit_asks.load(), 0);
}

TEST_F(ExitPathTest, RestartEndsTheLoopAndKeepsItsTarget) {
  release.set_value();
  EXPECT_FALSE(exit.restart_target());
  ASSERT_TRUE(state.begin_update());
  state.mark_exiting();  // a successful install, just before it asks for the restart
  exit.request_restart("/opt/Tessary.app/Contents/Linux/tessary");
  wait_for_exit_ask();
  exit.exit_requested();
  EXPECT_EQ(quits.load(), 1);
  EXPECT_EQ(shutdowns.load(), 0);
  EXPECT_EQ(exit.restart_target(), std::filesystem::path("/opt/Tessary.app/Contents/Linux/tessary"));
}

}  // namespace
}  // namespace tessary::desktop
