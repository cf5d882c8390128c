// tessary-serve --ui: the management page for a browser, on the caller's runtime and registry.
#pragma once

#include <csignal>

namespace tessary::core {
class PreviewManager;
class Runtime;
}  // namespace tessary::core

namespace tessary::desktop::browser {

// Prints the page's URL on standard output and serves until one of `stop_signals` arrives
// (the caller has blocked them in every thread); then stops the server and every preview.
// Returns the exit status: 0, or 1 when the server cannot start (code and message on stderr).
int run_ui(core::Runtime& runtime, core::PreviewManager& manager, const sigset_t& stop_signals);

}  // namespace tessary::desktop::browser
