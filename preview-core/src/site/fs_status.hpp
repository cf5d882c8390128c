// The one rule that turns a file-system error into an answer: permission denied gives
// 403, every other failure (missing, not a directory, a link, anything else) 404.
#pragma once

#include <cerrno>

namespace tessary::core {

constexpr unsigned fs_status(int error) noexcept { return error == EACCES || error == EPERM ? 403 : 404; }

}  // namespace tessary::core
