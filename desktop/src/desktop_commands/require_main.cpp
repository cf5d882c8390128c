/*
 * Decides whether a command may run, by joining a check of the calling page with a check that the
 * program is not exiting.
 */
#include "require_main.hpp"

#include "desktop_state.hpp"
#include "trusted_page.hpp"

namespace tessary::desktop {

std::expected<void, commands::CommandError> require_main(const Caller& caller, const DesktopState& state) {
  // The page is checked first, so a foreign caller gets `forbidden` even during exit.
  if (auto page = require_main_page(caller); !page) return page;
  return require_running(state);
}

std::expected<void, commands::CommandError> require_main_page(const Caller& caller) {
  const std::optional<std::string> address = caller.address();
  // A caller without an address cannot be matched to the page, so it is refused.
  if (!address) return std::unexpected(commands::errors::forbidden);
  if (!trusted_page(caller.label(), *address)) return std::unexpected(commands::errors::forbidden);
  return {};
}

std::expected<void, commands::CommandError> require_running(const DesktopState& state) {
  // Updating still passes: stopping, listing and copying stay possible during an install.
  if (state.exiting()) return std::unexpected(commands::errors::exiting);
  return {};
}

}  // namespace tessary::desktop
