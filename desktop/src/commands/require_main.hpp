// The check every command makes first: the caller is the main window showing the program's
// own page, and the application is not exiting.
#pragma once

#include <expected>

#include "caller.hpp"
#include "command_error.hpp"

namespace tessary::desktop {

struct DesktopState;

std::expected<void, commands::CommandError> require_main(const Caller& caller, const DesktopState& state);

}  // namespace tessary::desktop
