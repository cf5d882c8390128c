#include "desktop_state.hpp"

#include <gtest/gtest.h>

#include "command_fakes.hpp"
#include "tessary/core/runtime.hpp"

namespace tessary::desktop {
namespace {

TEST(DesktopState, StartsRunningIdleAndFree) {
  core::Runtime runtime(1, 1);
  DesktopState state(runtime);
  EXPECT_EQ(state.current_lifecycle(), Lifecycle::Running);
  EXPECT_EQ(state.lifecycle.load(), 0);
  EXPECT_EQ(state.picker.available(), 1u);
  EXPECT_TRUE(state.update_lock.try_write());
  EXPECT_EQ(
      to_json(state.update.view()),
      test::in_this_version(R"({"phase":"idle","currentVersion":"{version}","version":null,"notes":null,)"
                            R"("downloaded":0,"total":null,"message":null})"));
}

TEST(DesktopState, OnlyTheListedTransitionsHappen) {
  core::Runtime runtime(1, 1);
  DesktopState state(runtime);
  using Change = bool (DesktopState::*)() noexcept;
  struct Row {
    Lifecycle from;
    Change change;
    bool done;
    Lifecycle to;
  };
  const Row rows[] = {
      {Lifecycle::Running, &DesktopState::begin_shutdown, true, Lifecycle::ShuttingDown},
      {Lifecycle::Running, &DesktopState::begin_update, true, Lifecycle::Updating},
      {Lifecycle::Running, &DesktopState::abandon_update, false, Lifecycle::Running},
      {Lifecycle::ShuttingDown, &DesktopState::begin_shutdown, false, Lifecycle::ShuttingDown},
      {Lifecycle::ShuttingDown, &DesktopState::begin_update, false, Lifecycle::ShuttingDown},
      {Lifecycle::ShuttingDown, &DesktopState::abandon_update, false, Lifecycle::ShuttingDown},
      {Lifecycle::Updating, &DesktopState::begin_shutdown, false, Lifecycle::Updating},
      {Lifecycle::Updating, &DesktopState::begin_update, false, Lifecycle::Updating},
      {Lifecycle::Updating, &DesktopState::abandon_update, true, Lifecycle::Running},
      {Lifecycle::Exiting, &DesktopState::begin_shutdown, false, Lifecycle::Exiting},
      {Lifecycle::Exiting, &DesktopState::begin_update, false, Lifecycle::Exiting},
      {Lifecycle::Exiting, &DesktopState::abandon_update, false, Lifecycle::Exiting},
  };
  for (const auto& row : rows) {
    state.lifecycle.store(static_cast<std::uint8_t>(row.from));
    EXPECT_EQ((state.*row.change)(), row.done) << int(row.from);
    EXPECT_EQ(state.current_lifecycle(), row.to) << int(row.from);
  }
  for (Lifecycle from : {Lifecycle::ShuttingDown, Lifecycle::Updating}) {
    state.lifecycle.store(static_cast<std::uint8_t>(from));
    state.mark_exiting();
    EXPECT_EQ(state.current_lifecycle(), Lifecycle::Exiting);
    EXPECT_TRUE(state.exiting());
  }
}

}  // namespace
}  // namespace tessary::desktop
