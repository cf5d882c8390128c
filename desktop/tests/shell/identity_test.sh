#!/usr/bin/env bash
# The window carries the application id, by which docks find the desktop entry and its icon:
# as its X11 class, which the entry's StartupWMClass names, or as its Wayland app id (read from
# the protocol log under weston's headless back end; skipped where weston cannot start).
# Usage: identity_test.sh BIN ENTRY x11|wayland
set -euo pipefail
BIN=$1
ENTRY=$2
MODE=$3
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app compositor
app_id=app.tessary.Tessary

case "$MODE" in
  x11)
    "$BIN/tessary" >"$WORK/app.log" 2>&1 &
    app=$!
    window=$(wait_for_window)
    class=$(sed -n 's/^StartupWMClass=//p' "$ENTRY")
    wm_class=$(xprop -id "$window" WM_CLASS)
    [ "$wm_class" = "WM_CLASS(STRING) = \"$app_id\", \"$class\"" ] ||
      fail "$wm_class; the entry names the class '$class'"
    "$BIN/send_close" "$window"
    ;;
  wayland)
    command -v weston >/dev/null || { echo "SKIP: weston is not installed"; exit 77; }
    export XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    weston --backend=headless-backend.so --socket=tessary-test --idle-time=0 >"$WORK/weston.log" 2>&1 &
    compositor=$!
    for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/tessary-test" ] && break; sleep 0.1; done
    if [ ! -S "$XDG_RUNTIME_DIR/tessary-test" ]; then
      echo "SKIP: weston's headless back end did not start: $(tail -3 "$WORK/weston.log")"
      exit 77
    fi
    env -u DISPLAY GDK_BACKEND=wayland WAYLAND_DISPLAY=tessary-test WAYLAND_DEBUG=client \
      "$BIN/tessary" >"$WORK/app.log" 2>&1 &
    app=$!
    for _ in $(seq 200); do grep -q 'set_app_id(' "$WORK/app.log" && break; sleep 0.1; done
    ids=$(grep -o 'xdg_toplevel@[0-9]*\.set_app_id("[^"]*"' "$WORK/app.log" | sed 's/.*set_app_id(//' | sort -u)
    [ "$ids" = "\"$app_id\"" ] || { tail -20 "$WORK/app.log" >&2; fail "the window's app id is: $ids"; }
    kill -TERM "$app"
    ;;
  *) fail "unknown mode $MODE" ;;
esac
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
echo "the window carries the application id ($MODE)"
