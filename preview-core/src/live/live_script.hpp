// What a live preview adds to what the folder serves: the tag after each HTML answer, the
// script it loads and the event stream the script listens to. Dot names are never served,
// so these paths can never hide a file of the folder.
#pragma once

#include <string_view>

namespace tessary::core {

inline constexpr std::string_view live_script_path = "/.tessary/live.js";
inline constexpr std::string_view live_events_path = "/.tessary/events";
inline constexpr std::string_view live_tag = "<script src=\"/.tessary/live.js\"></script>";

// The script's text (web/injected/live.js, compiled in), plain JavaScript that any browser of
// the last years runs. Each event names the URL paths that changed. A path ending in "/" is a
// listing and names that page alone; any other names the file and everything beneath it (a
// folder that came or went). The page reloads when it loaded one of them, unless all it loaded
// of them are style sheets: then only its sheets are fetched again, so scroll position and form
// input stay. A browser keeps only six connections to one host, and each stream holds one:
// where it can, one page of the preview listens (it holds a lock) and passes each event to the
// browser's other pages of the same preview, in every tab and frame.
extern const std::string_view live_script;

}  // namespace tessary::core
