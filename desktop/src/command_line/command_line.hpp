// The command-line actions of the desktop program, carried out without a window or a display.
#pragma once

#include "arguments.hpp"

namespace tessary::desktop {

// Carries out any action of `line` but open_window and returns the exit status: 0 done, 1
// refused or failed (with one fixed line on standard error), 2 a wrong command line (its
// mistake, then the usage, on standard error).
int carry_out(const CommandLine& line);

}  // namespace tessary::desktop
