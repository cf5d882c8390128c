// The one rule that turns a file-system error into an answer: permission denied gives
// 403; a full descriptor table 503, since the entry may well be there and a retry find it;
// every other failure (missing, not a directory, a link, anything else) 404.
#pragma once

#include <cerrno>

namespace tessary::core {

constexpr unsigned fs_status(int error) noexcept {
  if (error == EACCES || error == EPERM) return 403;
  if (error == EMFILE || error == ENFILE) return 503;
  return 404;
}

}  // namespace tessary::core
