#include "arguments.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessary::desktop {

const char* const usage =
    "Usage: tessary [FOLDER...]\n"
    "       tessary --install-desktop-entry | --remove-desktop-entry\n"
    "       tessary --version | --help\n"
    "\n"
    "Without an option, opens the Tessary window, or brings the running one to the front, and\n"
    "previews each FOLDER on this computer only.\n"
    "\n"
    "  --install-desktop-entry  add this copy of Tessary to the application menu: writes its\n"
    "                           desktop entry and icons into $XDG_DATA_HOME (default\n"
    "                           ~/.local/share); only from an unpacked release (Tessary.app)\n"
    "  --remove-desktop-entry   remove that entry and those icons again\n"
    "  --version                print the version\n"
    "  --help                   show this text\n";

namespace {

Action option_action(std::string_view option) {
  if (option == "--install-desktop-entry") return Action::install_entry;
  if (option == "--remove-desktop-entry") return Action::remove_entry;
  if (option == "--version") return Action::version;
  if (option == "--help") return Action::help;
  return Action::bad_usage;
}

}  // namespace

CommandLine parse_arguments(std::span<const char* const> arguments) {
  if (arguments.size() == 1 && std::string_view(arguments.front()).starts_with('-'))
    return {option_action(arguments.front()), {}};
  CommandLine line{Action::open_window, {}};
  for (const std::string_view argument : arguments) {
    std::error_code error;
    if (argument.empty() || argument.starts_with('-') || !std::filesystem::exists(argument, error))
      return {Action::bad_usage, {}};
    // Resolved in this process: a running program handed the path would resolve
    // /proc/self/cwd, or a link relative to the working folder, in its own place.
    auto folder = std::filesystem::canonical(argument, error);
    if (error) return {Action::bad_usage, {}};
    line.folders.push_back(folder.native());
  }
  return line;
}

}  // namespace tessary::desktop
