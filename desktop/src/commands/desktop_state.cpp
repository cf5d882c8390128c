/*
 * Builds the state on the given runtime, with the program's own version for updates.
 */
#include "desktop_state.hpp"

#include <string>

#include "app_version.hpp"

namespace tessary::desktop {

DesktopState::DesktopState(core::Runtime& runtime) : manager(runtime), update(std::string(app_version())) {}

}  // namespace tessary::desktop
