#!/usr/bin/env bash
# The folder chooser opens in the home folder, inside its parent window even when that window
# is small, and choosing a folder fills the add dialog.
# Usage: folder_chooser_test.sh BIN [SCREENSHOT]
set -euo pipefail
BIN=$1
SCREENSHOT=${2:-}
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app
export HOME="$WORK/home"
mkdir -p "$HOME/only-folder-here"

"$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
xdotool windowsize "$window" 800 600 windowmove "$window" 100 100
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for_pixel $((X + 25)) $((Y + 30)) "37,37,37" || fail "the page did not load its state"
xdotool mousemove $((X + 60)) $((Y + 30)) click 1  # 添加预览: the path field has the focus
sleep 1
xdotool key Tab Return  # 选择文件夹
chooser=""
for _ in $(seq 50); do
  chooser=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -vx "$window" | head -1 || true)
  [ -n "$chooser" ] && break
  sleep 0.2
done
[ -n "$chooser" ] || fail "no chooser appeared"
sleep 1
[ -n "$SCREENSHOT" ] && import -window root "$SCREENSHOT"
eval "$(xdotool getwindowgeometry --shell "$chooser")"
[ "$WIDTH" -le 800 ] && [ "$HEIGHT" -le 600 ] || fail "the chooser is $WIDTH x $HEIGHT over an 800 x 600 window"
# Typed into the chooser's location entry, a folder of the home folder by its bare name.
xdotool key ctrl+l
xdotool type --delay 20 "only-folder-here"
xdotool key Return
sleep 1
xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -qx "$chooser" && xdotool key Return
for _ in $(seq 50); do
  xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -qx "$chooser" || break
  sleep 0.2
done
sleep 0.5
# The path field now holds the chosen folder: select it and copy it out.
xdotool key shift+Tab ctrl+a ctrl+c
sleep 0.5
copied=$(xclip -selection clipboard -o 2>/dev/null || true)
[ "$copied" = "$HOME/only-folder-here" ] || fail "the dialog holds '$copied', not the folder chosen in the home folder"

"$BIN/send_close" "$window"
wait_exit "$app" && app=""
echo "the chooser starts at home and fits its window"
