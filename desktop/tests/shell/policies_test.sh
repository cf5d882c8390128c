#!/usr/bin/env bash
# The main window keeps its page: a link to a preview address, a new-window link, a script
# navigation and window.open all stay inside the page, and nothing reaches the address.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit listener shell

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir "$WORK/site"
python3 -m http.server --bind 127.0.0.1 --directory "$WORK/site" "$port" 2>"$WORK/requests.log" >/dev/null &
listener=$!

"$BIN/policy_page_shell" "$port" >"$WORK/shell.log" 2>&1 &
shell=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for_pixel $((X + 50)) $((Y + HEIGHT - 50)) "0,160,0" || fail "the page did not render"

xdotool mousemove $((X + 30)) $((Y + 10)) click 1  # the same-window link
wait_for_pixel $((X + 500)) $((Y + 100)) "0,0,255" 10 || fail "the page left after the link"
xdotool mousemove $((X + 30)) $((Y + HEIGHT / 2 + 10)) click 1  # the new-window link
wait_for_pixel $((X + 500)) $((Y + 100)) "255,255,0" 10 || fail "the page left after the new-window link"
sleep 1  # the script navigation and window.open come 100 ms later
[ "$(pixel $((X + 500)) $((Y + 100)))" = "255,255,0" ] || fail "the page left after the script navigation"

[ "$(xdotool search --onlyvisible --pid "$shell" 2>/dev/null | wc -l)" -eq 1 ] || fail "a second window opened"
curl -sf "http://127.0.0.1:$port/" >/dev/null || fail "the listener does not answer"
[ "$(grep -c '"GET ' "$WORK/requests.log")" -eq 1 ] || { cat "$WORK/requests.log" >&2; fail "the page reached the address"; }

"$BIN/send_close" "$window"
wait_exit "$shell" && shell=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
echo "policies hold"
