// The preview core's one failure type: five variants, each with a fixed code and message.
#pragma once

#include <string_view>

namespace tessary::core {

enum class Error { InvalidFolder, PreviewNotFound, StartFailed, ServerStopped, ScopeConflict };

std::string_view code(Error error) noexcept;
std::string_view message(Error error) noexcept;

}  // namespace tessary::core
