#include "arguments.hpp"

#include <string_view>

namespace tessary::desktop {

const char* const usage =
    "Usage: tessary\n"
    "       tessary --install-desktop-entry | --remove-desktop-entry\n"
    "       tessary --version | --help\n"
    "\n"
    "Without an option, opens the Tessary window.\n"
    "\n"
    "  --install-desktop-entry  add this copy of Tessary to the application menu: writes its\n"
    "                           desktop entry and icons into $XDG_DATA_HOME (default\n"
    "                           ~/.local/share); only from an unpacked release (Tessary.app)\n"
    "  --remove-desktop-entry   remove that entry and those icons again\n"
    "  --version                print the version\n"
    "  --help                   show this text\n";

Action parse_arguments(std::span<const char* const> arguments) {
  if (arguments.empty()) return Action::open_window;
  if (arguments.size() > 1) return Action::bad_usage;
  const std::string_view option = arguments.front();
  if (option == "--install-desktop-entry") return Action::install_entry;
  if (option == "--remove-desktop-entry") return Action::remove_entry;
  if (option == "--version") return Action::version;
  if (option == "--help") return Action::help;
  return Action::bad_usage;
}

}  // namespace tessary::desktop
