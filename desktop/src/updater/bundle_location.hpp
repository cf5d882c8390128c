// Where the running program lies and which application bundle holds it: the one rule the
// updater and the desktop-entry installer share.
#pragma once

#include <filesystem>
#include <optional>

namespace tessary::desktop {

// The running executable's absolute path, links resolved (/proc/self/exe).
std::optional<std::filesystem::path> running_executable();

// The bundle two levels above the executable's folder, when that folder is Contents/Linux.
std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable);

}  // namespace tessary::desktop
