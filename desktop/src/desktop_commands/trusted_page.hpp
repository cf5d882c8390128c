// Whether an address is the program's own embedded page: the one rule shared by the command
// caller check and the main window's navigation policy.
#pragma once

#include <string_view>

namespace tessary::desktop {

// The label of the one window whose page may call the commands.
inline constexpr const char* main_window_label = "main";

// The shell serves the page as tessary://localhost/…; it has no http asset host of its own.
inline constexpr std::string_view page_scheme = "tessary";
inline constexpr std::string_view page_host = "localhost";

// Path, query and fragment are never looked at. No development page server is ever trusted:
// that switch was decided off for this program, so it has no parameter.
bool trusted_page(std::string_view window_label, std::string_view address);

}  // namespace tessary::desktop
