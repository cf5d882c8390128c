#!/usr/bin/env bash
# A program that cannot be built says so in one line and ends with 1: without a display (and
# why: none set, or the one set cannot be reached), and on a session bus where the
# single-instance registration fails (the bus refuses the application's name, or a program that
# is no application holds it).
set -uo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
failed=0

# Judges the run recorded in WORK/status and WORK/stderr. Usage: judge CASE [LINE]
judge() {
  local status output
  status=$(cat "$WORK/status" 2>/dev/null)
  output=$(cat "$WORK/stderr" 2>/dev/null)
  if [ "$status" != 1 ] || [ "$output" != "${2:-无法启动 Tessary 桌面应用。}" ]; then
    echo "FAIL ($1): exit status $status, printed: $output" >&2
    failed=1
  else
    echo "reported: $1"
  fi
  rm -f "$WORK/status" "$WORK/stderr"
}

env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: timeout 20 "$BIN/tessary" \
  >/dev/null 2>"$WORK/stderr"
echo $? >"$WORK/status"
judge "no display" "无法启动 Tessary 桌面应用：没有可用的显示，请设置 DISPLAY 或 WAYLAND_DISPLAY。"

# A display is named but nothing answers there (a socket folder of this test's own).
env -u WAYLAND_DISPLAY DISPLAY=:7391 XDG_RUNTIME_DIR="$WORK" DBUS_SESSION_BUS_ADDRESS=disabled: \
  timeout 20 "$BIN/tessary" >/dev/null 2>"$WORK/stderr"
echo $? >"$WORK/status"
judge "an unreachable display" "无法启动 Tessary 桌面应用：无法连接到显示（DISPLAY=:7391），请检查这些设置。"

# Runs inside the X server and the bus session: optionally has the name taken first.
cat >"$WORK/launch.sh" <<'LAUNCH'
BIN=$1 WORK=$2
if [ "$3" = held ]; then
  "$BIN/hold_bus_name" app.tessary.Tessary >"$WORK/held" &
  for _ in $(seq 50); do [ -s "$WORK/held" ] && break; sleep 0.1; done
  [ -s "$WORK/held" ] || echo "the name could not be taken first" >&2
fi
timeout 20 "$BIN/tessary" >/dev/null 2>"$WORK/stderr"
echo $? >"$WORK/status"
LAUNCH

# A session bus whose policy lets nobody own the application's name.
cat >"$WORK/refusing.conf" <<'CONF'
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="mandatory"><deny own="app.tessary.Tessary"/></policy>
</busconfig>
CONF

# Usage: on_bus held|free [dbus-run-session options]
on_bus() {
  local hold=$1
  shift
  xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session "$@" -- bash "$WORK/launch.sh" "$BIN" "$WORK" "$hold"
}
on_bus free --config-file="$WORK/refusing.conf"
judge "the bus refuses the name"
on_bus held
judge "another program holds the name"

exit $failed
