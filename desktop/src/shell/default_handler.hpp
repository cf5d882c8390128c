// Opening a URL with the desktop's default handler for its scheme.
#pragma once

#include <string>

namespace tessary::desktop {

// Any thread. Hands `url` to the default handler and returns whether the handler was started;
// the handler's output goes nowhere. Only http and https addresses are handed over.
bool open_with_default_handler(const std::string& url);

}  // namespace tessary::desktop
