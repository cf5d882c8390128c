// The preview core's one failure type: six variants, each with a fixed code and message.
#pragma once

#include <string_view>

namespace tessary::core {

// SystemFolder: a folder of the kernel's own interfaces (/proc, /sys, /dev…), whose files are
// not what their listed sizes say; its code is INVALID_FOLDER's, its message says why.
enum class Error { InvalidFolder, PreviewNotFound, StartFailed, ServerStopped, ScopeConflict, SystemFolder };

std::string_view code(Error error) noexcept;
std::string_view message(Error error) noexcept;

}  // namespace tessary::core
