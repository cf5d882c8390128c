#!/usr/bin/env bash
# Without a display the program cannot be built: it says so in one fixed line and ends with 1.
set -uo pipefail
BIN=$1
output=$(env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: timeout 20 "$BIN/tessary" 2>&1 >/dev/null)
status=$?
[ "$status" = 1 ] || { echo "FAIL: exit status $status" >&2; exit 1; }
[ "$output" = "无法启动 Tessary 桌面应用。" ] || { echo "FAIL: printed: $output" >&2; exit 1; }
echo "start-up failure reported"
