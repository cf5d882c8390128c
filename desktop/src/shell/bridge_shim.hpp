// The script injected into the page before its own scripts: the desktop flag and the invoke
// function. It is convenience, not a boundary: the page's policy and the navigation lock keep
// foreign code out.
#pragma once

#include <string_view>

namespace tessary::desktop {

// web/injected/bridge_shim.js, compiled in; a NUL follows its last byte. Arguments are JSON
// round-tripped before posting, because a value that cannot be cloned would leave the call
// unanswered forever. A result arrives as its JSON text. A rejection arrives as an Error whose
// message is the native text: a command error's JSON turns back into {code, message}, other
// text stays a string.
extern const std::string_view bridge_shim;

}  // namespace tessary::desktop
