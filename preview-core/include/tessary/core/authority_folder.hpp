// Where https previews keep the user's certificate authority by default.
#pragma once

#include <string>

namespace tessary::core {

// `$XDG_DATA_HOME/tessary` when that is an absolute path, else `$HOME/.local/share/tessary`;
// empty when neither can be told. The folder holds ca.crt (public) and ca.key (0600).
std::string default_authority_folder();

}  // namespace tessary::core
