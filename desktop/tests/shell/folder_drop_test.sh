#!/usr/bin/env bash
# Folders dragged from another program onto the window, through the X11 drag-and-drop protocol:
# nothing but files and foreign addresses is ignored with a notice; several folders open the add
# dialog with the first one filled in, which Enter then previews; Ctrl+W closes the window
# through the orderly exit.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app source_app

for site in one two; do
  mkdir "$WORK/$site"
  echo "site $site" >"$WORK/$site/index.html"
done

"$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for_pixel $((X + 25)) $((Y + 30)) "37,37,37" || fail "the page did not load its state"
# A spot of the page that the add dialog's backdrop dims, and the notice pill.
page_x=$((X + 100)) page_y=$((Y + 600))
notice_x=$((X + WIDTH / 2)) notice_y=$((Y + HEIGHT - 32))

drop "file://$WORK/one/index.html" "http://127.0.0.1:9/" "file://elsewhere.invalid$WORK/two"
wait_for_pixel "$notice_x" "$notice_y" "37,37,37" 10 || fail "no notice for a drop without local folders"
[ "$(pixel "$page_x" "$page_y")" = "255,255,255" ] || fail "a drop without local folders opened a dialog"

drop "file://$WORK/two" "file://$WORK/one"
for _ in $(seq 40); do [ "$(pixel "$page_x" "$page_y")" != "255,255,255" ] && break; sleep 0.25; done
[ "$(pixel "$page_x" "$page_y")" != "255,255,255" ] || fail "the drop opened no dialog"
xdotool key Return  # the field is focused and holds the first folder
wait_for_port_count "$app" 1 || fail "the dropped folder was not previewed"
port=$(listening_ports "$app")
[ "$(curl -sf "http://127.0.0.1:$port/")" = "site two" ] || fail "the preview is not of the first folder"

xdotool windowfocus --sync "$window" key ctrl+w
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS after Ctrl+W"
if curl -s -o /dev/null "http://127.0.0.1:$port/"; then fail "the preview outlived the program"; fi
echo "dropped folders taken, others ignored; Ctrl+W closed"
