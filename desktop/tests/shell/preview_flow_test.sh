#!/usr/bin/env bash
# The whole road through the real program: the window opens centred at its size, the page
# asks for the state, a preview started by typing into the add dialog answers on its port,
# and ending the program (close button or signal) stops the preview before it exits with 0.
# Usage: preview_flow_test.sh BIN close|sigterm [SCREENSHOT]
set -euo pipefail
BIN=$1
ENDING=$2
SCREENSHOT=${3:-}
WORK=$(mktemp -d)
app=""
cleanup() {
  [ -n "$app" ] && kill -9 "$app" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
. "$(dirname "$0")/window_lib.sh"

# The ports the program listens on, one per line.
listening_ports() {
  ss -ltnpH 2>/dev/null | grep "pid=$app," | awk '{print $4}' | sed 's/.*://' | sort -u
}

mkdir "$WORK/site"
echo "hello from the flow test" >"$WORK/site/index.html"

"$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH x $HEIGHT" = "1180 x 780" ] || fail "window is $WIDTH x $HEIGHT"
[ "$X,$Y" = "210,110" ] || fail "window is at $X,$Y, not centred"
xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 760 by 560" || fail "no minimum size"

sleep 3  # the page loads and asks for the state
if [ -n "$SCREENSHOT" ]; then import -window root "$SCREENSHOT"; fi
[ -z "$(listening_ports)" ] || fail "something listens before any preview"

xdotool mousemove $((X + 60)) $((Y + 30)) click 1  # 添加预览
sleep 1
xdotool type --delay 20 "$WORK/site"
xdotool key Return
port=""
for _ in $(seq 100); do
  port=$(listening_ports | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$WORK/app.log" >&2; fail "no preview started"; }
[ "$(curl -sf "http://127.0.0.1:$port/")" = "hello from the flow test" ] || fail "the preview does not serve the folder"

case "$ENDING" in
  close) "$BIN/send_close" "$window" ;;
  sigterm) kill -TERM "$app" ;;
  *) fail "unknown ending $ENDING" ;;
esac
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
if curl -s -o /dev/null "http://127.0.0.1:$port/"; then fail "the preview outlived the program"; fi
echo "preview served and stopped ($ENDING)"
