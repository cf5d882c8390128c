#!/usr/bin/env bash
# The command bridge as the page sees it: exact results, command errors as {code, message},
# the bridge's own rejections as text, the synchronous command, odd messages answered.
# Usage: bridge_test.sh BIN [SCREENSHOT]
set -euo pipefail
BIN=$1
SCREENSHOT=${2:-}
. "$(dirname "$0")/window_lib.sh"
kill_at_exit shell

"$BIN/bridge_page_shell" >"$WORK/shell.log" 2>&1 &
shell=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
colour=""
for _ in $(seq 80); do
  colour=$(pixel $((X + 600)) $((Y + 700)))
  case "$colour" in "0,160,0" | "200,0,0") break ;; esac
  sleep 0.25
done
if [ -n "$SCREENSHOT" ]; then cp "$WORK/shot.png" "$SCREENSHOT"; fi
[ "$colour" = "0,160,0" ] || fail "bridge checks failed (colour $colour; see the screenshot for the list)"

"$BIN/send_close" "$window"
wait_exit "$shell" && shell=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
echo "bridge checks hold"
