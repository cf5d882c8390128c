#!/usr/bin/env bash
# Folders on the command line: the first launch opens the window and previews its folder; a
# second launch hands its folders to the running program and ends with 0, a folder that cannot
# be previewed is told as a notice; stopping a row leaves the focus on the next row's stop
# button, then on "添加预览"; Ctrl+Q quits through the orderly exit.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app

for site in one two; do
  mkdir "$WORK/$site"
  echo "site $site" >"$WORK/$site/index.html"
done
echo "not a folder" >"$WORK/file.txt"
# The body of the preview on each port, one line each, sorted.
served() { for port in $(listening_ports "$app"); do curl -sf "http://127.0.0.1:$port/"; done | sort; }

cd "$WORK"  # relative paths are taken from the launch's working directory
"$BIN/tessary" one >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for_port_count "$app" 1 || fail "the first launch started no preview"
[ "$(served)" = "site one" ] || fail "the first launch serves: $(served)"

timeout 10 "$BIN/tessary" "$WORK/two" >"$WORK/second.log" 2>&1 || fail "the second launch ended with $?"
wait_for_port_count "$app" 2 || fail "the second launch's folder was not previewed"
# The notice pill at the bottom centre: the start's, then, once it has gone, the failure's.
# Looked for first: it shows for under three seconds, and a loaded machine can spend that on
# the checks below.
notice_x=$((X + WIDTH / 2)) notice_y=$((Y + HEIGHT - 32))
wait_for_pixel "$notice_x" "$notice_y" "37,37,37" 10 || fail "no notice of the second launch's start"
[ "$(served)" = "$(printf 'site one\nsite two')" ] || fail "the previews serve: $(served)"
[ "$(xdotool search --onlyvisible --name "$WINDOW_TITLE" | wc -l)" -eq 1 ] || fail "more than one window"
wait_for_pixel "$notice_x" "$notice_y" "255,255,255" 10 || fail "the start's notice stays"
timeout 10 "$BIN/tessary" file.txt >>"$WORK/second.log" 2>&1 || fail "the launch with a file ended with $?"
wait_for_pixel "$notice_x" "$notice_y" "37,37,37" 10 || fail "no notice of the failed start"
[ "$(listening_ports "$app" | wc -l)" -eq 2 ] || fail "a file was previewed"

# The keyboard alone after the first stop: each focus must land where the next key needs it.
# A preview's port closes just before the page hears that it stopped.
xdotool mousemove $((X + 1124)) $((Y + 139)) click 1  # 停止, first row
wait_for_port_count "$app" 1 || fail "the first row did not stop"
sleep 1
xdotool key space
wait_for_port_count "$app" 0 || fail "the focus was not on the next row's stop button"
sleep 1
xdotool key Return
# The add dialog's backdrop dims the page; its field has the focus.
for _ in $(seq 40); do [ "$(pixel $((X + 100)) $((Y + 600)))" != "255,255,255" ] && break; sleep 0.25; done
[ "$(pixel $((X + 100)) $((Y + 600)))" != "255,255,255" ] || fail "the focus was not on 添加预览"
xdotool type --delay 20 "$WORK/two"
xdotool key Return
wait_for_port_count "$app" 1 || fail "the add dialog did not start the typed folder"

port=$(listening_ports "$app")
xdotool key ctrl+q
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS after Ctrl+Q"
if curl -s -o /dev/null "http://127.0.0.1:$port/"; then fail "the preview outlived the program"; fi
echo "folders from launches previewed; focus kept; Ctrl+Q quit"
