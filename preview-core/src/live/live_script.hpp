// What a live preview adds to what the folder serves: the tag after each HTML answer, the
// script it loads and the event stream the script listens to. Dot names are never served,
// so these paths can never hide a file of the folder.
#pragma once

#include <string_view>

namespace tessary::core {

inline constexpr std::string_view live_script_path = "/.tessary/live.js";
inline constexpr std::string_view live_events_path = "/.tessary/events";
inline constexpr std::string_view live_tag = "<script src=\"/.tessary/live.js\"></script>";

// The script's text, plain JavaScript that any browser of the last years runs.
extern const std::string_view live_script;

}  // namespace tessary::core
