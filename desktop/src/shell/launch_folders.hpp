// Folders handed to the program at launch, by its own command line or by a later launch's:
// each starts for the main window, on this computer only, with the checks of a start from the
// page, and the page hears how each start went.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "page_events.hpp"
#include "preview_commands.hpp"

namespace tessary::desktop {

// Main thread. `commands` and `events` must outlive every start.
void start_launch_folders(const CommandContext& commands, const std::vector<std::string>& folders,
                          PageEvents& events);

// The page's news of one start: {"type":"started","preview":…} or, for a failure,
// {"type":"startFailed","error":{"code","message"}}, with a null error where the start did not
// run to an outcome.
std::string start_event(const std::optional<StartOutcome>& outcome);

}  // namespace tessary::desktop
