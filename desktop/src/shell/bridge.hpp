// The command bridge of one web view: the script handler "tessary" with reply, and the shim.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "caller.hpp"
#include "command_reply.hpp"

namespace tessary::desktop {

// May be called from any thread, at most once.
using BridgeReply = std::function<void(Reply)>;
// Called on the main thread for every well-formed message, with the caller as it was when the
// message arrived; must not block.
using CommandHandler = std::function<void(std::string name, std::string args_json,
                                          std::shared_ptr<const Caller> caller, BridgeReply reply)>;

// A web view of `context` in a window labelled `label`, with its own content manager holding
// the shim and the handler, so every message names the view it came from. `handler` must
// outlive the view.
WebKitWebView* new_bridged_view(WebKitWebContext* context, const std::string& label,
                                const CommandHandler& handler);

}  // namespace tessary::desktop
