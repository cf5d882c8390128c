// The desktop program's command line: what it asks for, and the usage text.
#pragma once

#include <span>

namespace tessary::desktop {

enum class Action { open_window, install_entry, remove_entry, version, help, bad_usage };

// No argument opens the window; one known option asks for its action; anything else is a
// wrong command line. `arguments` excludes the program name.
Action parse_arguments(std::span<const char* const> arguments);

extern const char* const usage;

}  // namespace tessary::desktop
