/*
 * Finds the running program through the kernel's link to it, and climbs from an executable to its
 * bundle by path text alone, without looking at the disk.
 */
#include "bundle_location.hpp"

#include <system_error>

namespace tessary::desktop {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> bundle_of(const std::filesystem::path& executable) {
  if (!executable.is_absolute()) return std::nullopt;
  auto linux_dir = executable.parent_path();
  auto contents = linux_dir.parent_path();
  if (executable.filename().empty() || linux_dir.filename() != "Linux" || contents.filename() != "Contents") {
    return std::nullopt;
  }
  auto bundle = contents.parent_path();
  // For "/Contents/Linux/app" the climb ends at the root, which is no bundle.
  if (bundle.filename().empty() || bundle == bundle.root_path()) return std::nullopt;
  return bundle;
}

}  // namespace tessary::desktop
