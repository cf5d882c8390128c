#include "require_main.hpp"

#include "desktop_state.hpp"
#include "trusted_page.hpp"

namespace tessary::desktop {

std::expected<void, commands::CommandError> require_main(const Caller& caller, const DesktopState& state) {
  const std::optional<std::string> address = caller.address();
  if (!address) return std::unexpected(commands::errors::forbidden);
  if (!trusted_page(caller.label(), *address)) return std::unexpected(commands::errors::forbidden);
  // Updating still passes: stopping, listing and copying stay possible during an install.
  if (state.exiting()) return std::unexpected(commands::errors::exiting);
  return {};
}

}  // namespace tessary::desktop
