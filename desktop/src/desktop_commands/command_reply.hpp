// What a command hands back to the bridge: a JSON result, a CommandError, or the bridge's
// own plain-text rejection (malformed arguments, unknown names, unwritable results).
#pragma once

#include <string>
#include <variant>

#include "command_error.hpp"

namespace tessary::desktop {

struct Answer {
  std::string json;
};
struct Rejection {
  std::string text;
};
using Reply = std::variant<Answer, commands::CommandError, Rejection>;

// True when the page's call resolves; the text is the result JSON, or what the call is
// rejected with (the error's JSON or the bridge's plain text).
bool resolves(const Reply& reply) noexcept;
std::string reply_text(const Reply& reply);

}  // namespace tessary::desktop
