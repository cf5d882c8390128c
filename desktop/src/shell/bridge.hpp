// The command bridge of one web view: the script handler "tessary" with reply, and the shim.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace tessary::desktop {

// What the page gets back: a JSON result that resolves the call, or a rejection text (a
// command error's JSON, or the bridge's own plain text).
struct BridgeAnswer {
  bool resolved = false;
  std::string text;
};

// Who called: the window's label and the view's address when the message arrived.
struct CallerSnapshot {
  std::string label;
  std::optional<std::string> address;
};

// May be called from any thread, at most once.
using BridgeReply = std::function<void(BridgeAnswer)>;
// Called on the main thread for every well-formed message; must not block.
using CommandHandler =
    std::function<void(std::string name, std::string args_json, CallerSnapshot caller, BridgeReply reply)>;

// A web view of `context` in a window labelled `label`, with its own content manager holding
// the shim and the handler, so every message names the view it came from. `handler` must
// outlive the view.
WebKitWebView* new_bridged_view(WebKitWebContext* context, const std::string& label,
                                const CommandHandler& handler);

}  // namespace tessary::desktop
