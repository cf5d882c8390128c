// The process entry of the desktop program: a command-line action, or else the shell on the
// page compiled into it. Actions are decided before GTK starts, so they need no display.

#include <span>

#include "app.hpp"
#include "assets.hpp"
#include "command_line.hpp"

int main(int argc, char** argv) {
  const auto line = tessary::desktop::parse_arguments(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)).subspan(argc > 0 ? 1 : 0));
  if (line.action != tessary::desktop::Action::open_window) return tessary::desktop::carry_out(line);

  const tessary::desktop::PageAssets page = tessary::commands::assets::find;
  return tessary::desktop::run_main(page, line.folders);
}
