// tessary-serve --ui: the management page for a browser, on the caller's runtime and registry.
#pragma once

#include "process.hpp"

namespace tessary::serve::browser {

// Prints the page's URL on standard output and serves until a stop signal arrives; then stops
// the server and every preview. Returns the exit status: 0, or 1 when the server cannot start
// (code and message on stderr).
int run_ui(core::Runtime& runtime, core::PreviewManager& manager, const process::StopSignals& stop);

}  // namespace tessary::serve::browser
