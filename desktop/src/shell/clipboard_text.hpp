// Plain-text write to the system clipboard.
#pragma once

#include <string>

namespace tessary::desktop {

// Main thread. Replaces the clipboard's content with `text`; false when there is no display
// or the clipboard could not be taken.
bool write_clipboard_text(const std::string& text);

}  // namespace tessary::desktop
