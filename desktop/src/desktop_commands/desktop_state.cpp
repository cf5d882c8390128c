/*
 * Builds the manager on the runtime and gives the update state the version passed in.
 */
#include "desktop_state.hpp"

#include <utility>

namespace tessary::desktop {

DesktopState::DesktopState(core::Runtime& runtime, std::string version)
    : manager(runtime), update(std::move(version)) {}

}  // namespace tessary::desktop
