#!/usr/bin/env bash
# The whole road through the real program: the window opens centred at its size, the page
# asks for the state, a preview started by typing into the add dialog answers on its port,
# its address opens in the default browser (a fake one here) and goes to the clipboard, and
# ending the program (close button or signal) stops the preview before it exits with 0. The
# browser gets the user's environment: none of the settings the program makes for its own
# WebKit processes, and the user's own value of one of them.
# Usage: preview_flow_test.sh BIN close|sigterm [SCREENSHOT]
set -euo pipefail
BIN=$1
ENDING=$2
SCREENSHOT=${3:-}
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app

mkdir "$WORK/site"
echo "hello from the flow test" >"$WORK/site/index.html"

# The default browser is a script that records its environment and what it was asked to open.
mkdir -p "$WORK/data/applications" "$WORK/config"
printf '#!/bin/sh\nenv > "%s/environment"\nprintf "%%s\\n" "$@" > "%s/opened"\n' "$WORK" "$WORK" >"$WORK/browser"
chmod +x "$WORK/browser"
printf '[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=x-scheme-handler/http;\n' \
  "$WORK/browser" >"$WORK/data/applications/recorder.desktop"
printf '[Default Applications]\nx-scheme-handler/http=recorder.desktop\n' >"$WORK/config/mimeapps.list"
export XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config"
# The variables the program sets for its WebKit processes unless the user has; this user has
# chosen the JIT.
own_settings="GDK_GL=disable WEBKIT_DISABLE_DMABUF_RENDERER=1 JSC_numberOfGCMarkers=1"
unset GDK_GL WEBKIT_DISABLE_DMABUF_RENDERER JSC_numberOfGCMarkers
export JSC_useJIT=1

# The environment of process $1, one variable a line.
environment_of() { tr '\0' '\n' <"/proc/$1/environ"; }

"$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH x $HEIGHT" = "1180 x 780" ] || fail "window is $WIDTH x $HEIGHT"
[ "$X,$Y" = "210,110" ] || fail "window is at $X,$Y, not centred"
xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 760 by 560" || fail "no minimum size"

# The add button turns dark once the page has its first state from preview_state.
wait_for_pixel $((X + 25)) $((Y + 30)) "37,37,37" || fail "the page did not load its state"
[ -z "$(listening_ports "$app")" ] || fail "something listens before any preview"

xdotool mousemove $((X + 60)) $((Y + 30)) click 1  # 添加预览
sleep 1
xdotool type --delay 20 "$WORK/site"
xdotool key Return
port=""
for _ in $(seq 100); do
  port=$(listening_ports "$app" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$WORK/app.log" >&2; fail "no preview started"; }
url="http://127.0.0.1:$port/"
[ "$(curl -sf "$url")" = "hello from the flow test" ] || fail "the preview does not serve the folder"

sleep 1  # the dialog closes and the row appears
xdotool mousemove $((X + 994)) $((Y + 139)) click 1  # open in the browser
for _ in $(seq 50); do [ -s "$WORK/opened" ] && break; sleep 0.1; done
[ "$(cat "$WORK/opened" 2>/dev/null)" = "$url" ] || fail "the browser was not asked to open $url"
web=$(pgrep -P "$app" -f WebKitWebProcess | head -1)
for setting in $own_settings JSC_useJIT=1; do
  environment_of "$web" | grep -qx "$setting" || fail "the web process runs without $setting"
done
for setting in $own_settings; do
  ! grep -q "^${setting%%=*}=" "$WORK/environment" || fail "the browser got the program's ${setting%%=*}"
done
grep -qx JSC_useJIT=1 "$WORK/environment" || fail "the browser lost the user's JSC_useJIT"
# The program keeps its own EGL without drivers, and nothing it launches sees how.
! grep -q libEGL_mesa "/proc/$app/maps" || fail "the program loaded an EGL driver"
for environment in "$(environment_of "$web")" "$(cat "$WORK/environment")"; do
  ! grep -q '^__EGL_VENDOR_LIBRARY_FILENAMES=' <<<"$environment" || fail "a launched process got the EGL driver list"
done
xdotool mousemove $((X + 1030)) $((Y + 139)) click 1  # copy the address
copied=""
for _ in $(seq 50); do
  copied=$(xclip -o -selection clipboard 2>/dev/null || true)
  [ "$copied" = "$url" ] && break
  sleep 0.1
done
[ "$copied" = "$url" ] || fail "the clipboard holds '$copied', not $url"
if [ -n "$SCREENSHOT" ]; then import -window root "$SCREENSHOT"; fi

case "$ENDING" in
  close) "$BIN/send_close" "$window" ;;
  sigterm) kill -TERM "$app" ;;
  *) fail "unknown ending $ENDING" ;;
esac
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
if curl -s -o /dev/null "http://127.0.0.1:$port/"; then fail "the preview outlived the program"; fi
echo "preview served and stopped ($ENDING)"
