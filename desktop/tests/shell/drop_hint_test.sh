#!/usr/bin/env bash
# While another program drags a folder over the window, the window says where to drop it: a
# hint over the whole page, gone when the drag leaves and when it is dropped.
# Usage: drop_hint_test.sh BIN [SCREENSHOT]
set -euo pipefail
BIN=$1
SHOT=${2:-}
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app source_app
mkdir "$WORK/site"

"$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for_pixel $((X + 25)) $((Y + 30)) "37,37,37" || fail "the page did not load its state"
# A column of the page just inside its left edge, where the hint draws its dashed frame: white
# dashes on the dimmed page with the hint, all white without it, all dimmed under a dialog.
column() {
  import -window root "$WORK/shot.png"
  convert "$WORK/shot.png" -crop 1x400+$((X + 13))+$((Y + 150)) -format '%[fx:minima.r==1?0:(maxima.r==1?1:2)]' info:
}
seen() { # WANT (0 plain, 1 hint, 2 dimmed) LIMIT
  for _ in $(seq $(($2 * 4))); do
    [ "$(column)" = "$1" ] && return 0
    sleep 0.25
  done
  return 1
}

"$BIN/drag_source" "file://$WORK/site" >"$WORK/source.log" 2>&1 &
source_app=$!
for _ in $(seq 100); do xdotool search --onlyvisible --name '^drag source$' >/dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5
xdotool mousemove 100 50 mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((100 + (X + WIDTH / 2 - 100) * step / 8)) $((50 + (Y + HEIGHT / 2 - 50) * step / 8))
  sleep 0.1
done
seen 1 10 || fail "no hint while the folder is over the window"
[ -n "$SHOT" ] && import -window root "$SHOT"

# Out of the window again: the hint goes, and the page is as it was.
xdotool mousemove 100 50
sleep 0.3
xdotool mousemove 60 40
seen 0 10 || fail "the hint stays after the drag left"

# Back in and dropped: the add dialog takes the folder, without the hint over it.
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((100 + (X + WIDTH / 2 - 100) * step / 8)) $((50 + (Y + HEIGHT / 2 - 50) * step / 8))
  sleep 0.1
done
seen 1 10 || fail "no hint when the drag came back"
xdotool mouseup 1
seen 2 10 || fail "after the drop the column is $(column): the hint stays, or no dialog opened"
kill "$source_app"
wait "$source_app" 2>/dev/null || true
source_app=""
xdotool key Return
wait_for_port_count "$app" 1 || fail "the dropped folder was not previewed"
echo "the drop hint shows over the window and goes on leave and drop"
