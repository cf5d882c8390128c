#!/usr/bin/env bash
# A second launch hands over to the running program and ends; the running window comes back
# to the screen and gets the focus, and no second window opens.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit first

"$BIN/tessary" >"$WORK/first.log" 2>&1 &
first=$!
window=$(wait_for_window)
xdotool windowunmap --sync "$window"
[ -z "$(xdotool search --onlyvisible --name "$WINDOW_TITLE" 2>/dev/null)" ] || fail "the window is still shown"

"$BIN/tessary" >"$WORK/second.log" 2>&1 &
second=$!
wait_exit "$second" 10 || fail "the second launch did not end"
[ "$EXIT_STATUS" = 0 ] || fail "the second launch ended with $EXIT_STATUS"

shown=$(wait_for_window) || fail "the first window did not come back"
[ "$shown" = "$window" ] || fail "another window appeared"
[ "$(xdotool search --onlyvisible --name "$WINDOW_TITLE" | wc -l)" -eq 1 ] || fail "more than one window"
for _ in $(seq 50); do [ "$(xdotool getwindowfocus)" = "$window" ] && break; sleep 0.1; done
[ "$(xdotool getwindowfocus)" = "$window" ] || fail "the window did not get the focus"
kill -0 "$first" || fail "the first program ended"

"$BIN/send_close" "$window"
wait_exit "$first" && first=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
echo "second launch handed over"
