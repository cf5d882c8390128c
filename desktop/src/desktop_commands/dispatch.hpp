// The command handler behind the bridge: matches the nine names exactly, decodes the
// arguments before any check, and runs the command.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "caller.hpp"
#include "command_reply.hpp"
#include "facilities.hpp"

namespace tessary::core {
class Runtime;
}

namespace tessary::desktop {

struct DesktopState;

// Everything a command may reach; it must outlive every call it dispatches.
struct CommandContext {
  DesktopState& state;
  core::Runtime& runtime;
  Facilities facilities;
};

// Called exactly once, on the dispatching thread for update_state and for rejections, and
// later on a runtime thread for the commands that run there.
using ReplyHandler = std::function<void(Reply)>;

void dispatch(const CommandContext& context, std::string_view name, std::string_view args_json,
              std::shared_ptr<const Caller> caller, ReplyHandler reply);

}  // namespace tessary::desktop
