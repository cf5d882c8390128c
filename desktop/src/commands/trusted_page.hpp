// Whether an address is the program's own embedded page: the one rule shared by the command
// caller check and the main window's navigation policy.
#pragma once

#include <string_view>

namespace tessary::desktop {

// The shell serves the page as tessary://localhost/…; it has no http asset host of its own.
inline constexpr std::string_view page_scheme = "tessary";
inline constexpr std::string_view page_host = "localhost";
// The development page server; trusted only when `allow_development` is set, which no caller
// of this program does.
inline constexpr std::string_view development_host = "127.0.0.1";
inline constexpr unsigned development_port = 4792;

// Path, query and fragment are never looked at.
bool trusted_page(std::string_view window_label, std::string_view address, bool allow_development);

}  // namespace tessary::desktop
