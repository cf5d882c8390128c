#!/usr/bin/env bash
# The window fits the screen at every scale, and opens where and as large as it was closed.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app

# Starts the program, prints its window's geometry once the page has its state, closes it.
run_once() {
  "$BIN/tessary" >"$WORK/app.log" 2>&1 &
  app=$!
  window=$(wait_for_window)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  "$@"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "$WIDTH $HEIGHT $X $Y"
  "$BIN/send_close" "$window"
  wait_exit "$app" && app=""
  [ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
}
nothing() { sleep 1; }
# Moves and resizes the window, and waits until the program has seen it.
move() {
  xdotool windowsize "$window" 900 600 windowmove "$window" 50 60
  sleep 1
}

# At scale 2 the 1600x1000 screen is 800x500 of the application's pixels.
place=$(GDK_SCALE=2 run_once nothing)
read -r width height _ _ <<<"$place"
[ "$width" -le 1600 ] && [ "$height" -le 1000 ] || fail "at scale 2 the window is $width x $height"
rm -rf "$XDG_STATE_HOME"

place=$(run_once move)
read -r width height x y <<<"$place"
[ "$width $height $x $y" = "900 600 50 60" ] || fail "the window was not moved: $width $height $x $y"
place=$(run_once nothing)
read -r width height x y <<<"$place"
[ "$width $height $x $y" = "900 600 50 60" ] || fail "the window opened at $width x $height, $x,$y, not where it was closed"
echo "the window keeps its place"
