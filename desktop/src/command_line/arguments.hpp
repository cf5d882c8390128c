// The desktop program's command line: what it asks for, and the usage text.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace tessary::desktop {

enum class Action { open_window, install_entry, remove_entry, version, help, bad_usage };

struct CommandLine {
  Action action;
  // open_window: the folders to preview, absolute and without links, in the order given.
  std::vector<std::string> folders;
  // bad_usage: one line naming the first argument at fault and what is wrong with it, printed
  // before the usage.
  std::string mistake;
};

// No argument opens the window; existing paths open it with those folders; one known option
// alone asks for its action; anything else (an unknown option, an option beside others, a path
// that does not exist) is a wrong command line. Relative paths are taken from the working
// directory, and every link on the way is resolved. `arguments` excludes the program name.
CommandLine parse_arguments(std::span<const char* const> arguments);

extern const char* const usage;

}  // namespace tessary::desktop
