/*
 * Turns a requested path into a canonical, already opened folder with the addresses to offer it
 * on, or an error for the first step that fails.
 */
#include "tessary/core/preparation.hpp"

#include <fcntl.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "site/file_systems.hpp"
#include "tessary/core/addresses.hpp"

namespace tessary::core {

std::expected<PreparedFolder, Error> prepare_directory(const std::string& path, bool include_lan) {
  // The system's own answer: absolute, without links, "." or "..". Its error detail is dropped.
  std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr), &std::free);
  if (!canonical) return std::unexpected(Error::InvalidFolder);
  UniqueFd dir(::open(canonical.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(Error::InvalidFolder);
  // Asked of the open descriptor, not the path, so the folder checked is the same one handed on as
  // the root.
  if (kernel_interface(dir.get())) return std::unexpected(Error::SystemFolder);
  return PreparedFolder{canonical.get(), std::make_shared<const UniqueFd>(std::move(dir)),
                        addresses(include_lan)};
}

}  // namespace tessary::core
