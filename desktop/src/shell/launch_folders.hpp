// Folders handed to the program at launch, by its own command line or by a later launch's:
// each starts as a start from the page would, on this computer only, and the page hears how
// each start went.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "bridge.hpp"
#include "page_events.hpp"

namespace tessary::desktop {

// Main thread. `view` is the main window's; `commands` and `events` must outlive every start.
void start_launch_folders(const CommandHandler& commands, WebKitWebView* view,
                          const std::vector<std::string>& folders, PageEvents& events);

// The page's news of one start: {"type":"started","preview":…} or, for a failure,
// {"type":"startFailed","error":{"code","message"}}, with a null error where the start was
// refused before it ran.
std::string start_event(const Reply& reply);

}  // namespace tessary::desktop
