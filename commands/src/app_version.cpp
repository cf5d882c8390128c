#include "app_version.hpp"

namespace tessary::commands {

// TESSARY_VERSION comes from the project version in the top-level CMakeLists.txt.
std::string_view app_version() noexcept { return TESSARY_VERSION; }

}  // namespace tessary::commands
