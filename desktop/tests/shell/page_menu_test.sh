#!/usr/bin/env bash
# The window is an application, not a web page: a right-click beside any text opens no menu
# (no Back, Reload or Inspect), one in a text field opens the text menu, and Ctrl+A then Ctrl+C
# on the page copies nothing of its interface.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app

# Menus are unnamed override-redirect windows of the program: count those drawn on the screen.
menus() { xwininfo -root -children | grep -c '"app.tessary.Tessary": ("app.tessary.Tessary"' || true; }

"$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for_pixel $((X + 25)) $((Y + 30)) "37,37,37" || fail "the page did not load its state"
windows=$(menus)

printf 'before' | xclip -selection clipboard
xdotool mousemove $((X + 590)) $((Y + 500)) click 1
xdotool key ctrl+a ctrl+c
sleep 0.5
copied=$(xclip -selection clipboard -o 2>/dev/null || true)
! grep -q '暂无预览\|添加预览' <<<"$copied" || fail "Ctrl+A and Ctrl+C copied the interface: $copied"

xdotool mousemove $((X + 590)) $((Y + 500)) click 3
sleep 1
[ "$(menus)" = "$windows" ] || fail "a right-click on the page opened a menu"

xdotool mousemove $((X + 60)) $((Y + 30)) click 1  # 添加预览: the path field has the focus
# The dialog's backdrop over the page's white.
wait_for_pixel $((X + 590)) $((Y + 700)) "156,156,156" || fail "the add dialog did not open"
xdotool type --delay 20 "/srv"
xdotool key Menu  # the menu key, on the focused path field
for _ in $(seq 20); do [ "$(menus)" -gt "$windows" ] && break; sleep 0.2; done
[ "$(menus)" -gt "$windows" ] || fail "a right-click in the path field opened no text menu"
xdotool key Escape

"$BIN/send_close" "$window"
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
echo "the page has only its own menus"
