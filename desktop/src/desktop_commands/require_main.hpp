// The check every command makes first: the caller is the main window showing the program's
// own page, and the application is not exiting.
#pragma once

#include <expected>

#include "caller.hpp"
#include "command_error.hpp"

namespace tessary::desktop {

struct DesktopState;

std::expected<void, commands::CommandError> require_main(const Caller& caller, const DesktopState& state);

// Its two halves: who calls, and whether the application still takes work. The program's own
// work for the main window (a launch's folders) has no caller and makes only the second.
std::expected<void, commands::CommandError> require_main_page(const Caller& caller);
std::expected<void, commands::CommandError> require_running(const DesktopState& state);

}  // namespace tessary::desktop
