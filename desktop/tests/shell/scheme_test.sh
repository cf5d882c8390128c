#!/usr/bin/env bash
# The page follows the desktop's dark scheme. WebKit passes GTK's settings (scheme, fonts) to
# the page only once it has set up its display in the program, so none of the program's own
# settings may skip that set-up.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app

GTK_THEME=Adwaita:dark "$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
# The add button, once the page has its state: the dark scheme's primary colour.
wait_for_pixel $((X + 25)) $((Y + 30)) "231,231,231" || fail "the page is not drawn in the dark scheme"
"$BIN/send_close" "$window"
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
echo "the page follows the dark scheme"
