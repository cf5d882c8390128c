// The application's version as compiled in, as semantic-version text ("0.1.2").
#pragma once

#include <string_view>

namespace tessary::commands {

std::string_view app_version() noexcept;

}  // namespace tessary::commands
