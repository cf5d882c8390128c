#!/usr/bin/env bash
# The folders previewed are remembered on close, newest first, and offered by the next run's add
# dialog, which leaves out a folder gone from disk; a new run restarts none of them.
set -euo pipefail
BIN=$1
SHOTS=${2:-}
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app
state="$XDG_STATE_HOME/tessary/state.json"
for site in one two three; do mkdir "$WORK/$site" && echo "$site" >"$WORK/$site/index.html"; done
recent() { python3 -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1])).get("recentFolders", ["none"])))' "$state"; }

# Usage: run_once STEP [FOLDER...]: starts the program with the folders, runs STEP with the
# window shown, closes it.
run_once() {
  local step=$1
  shift
  "$BIN/tessary" "$@" >>"$WORK/app.log" 2>&1 &
  app=$!
  window=$(wait_for_window)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  "$step"
  "$BIN/send_close" "$window"
  wait_exit "$app" && app=""
  [ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
}
started_two() { wait_for_port_count "$app" 2 || fail "the launch's folders did not start"; }
# Only the launch's folder runs, none of the remembered ones.
started_one() {
  sleep 2
  wait_for_port_count "$app" 1 || fail "a new run restarted a remembered folder"
}
none_started() {
  sleep 2
  [ "$(listening_ports "$app" | wc -l)" -eq 0 ] || fail "a new run restarted a remembered folder"
}
# Opens the add dialog, shows it, and starts the newest recent folder from the keyboard: past
# the chooser's button to the list's first line, which fills the field and focuses it.
start_from_list() {
  none_started
  xdotool key ctrl+n
  sleep 1
  [ -n "$SHOTS" ] && import -window root "$SHOTS"
  xdotool key Tab Tab space
  sleep 0.3
  xdotool key Return
  wait_for_port_count "$app" 1 || fail "the recent folder clicked did not start"
}

# A launch's folders start side by side: either may end first.
run_once started_two "$WORK/one" "$WORK/two"
[ "$(recent | tr ' ' '\n' | sort | xargs)" = "$WORK/one $WORK/two" ] || fail "after the first run the list is: $(recent)"
rm -r "$WORK/two"
run_once started_one "$WORK/three"
[ "$(recent)" = "$WORK/three $WORK/one" ] || fail "a folder gone from disk stays listed: $(recent)"
run_once start_from_list
[ "$(recent)" = "$WORK/three $WORK/one" ] || fail "after a start from the list: $(recent)"
echo "recent folders remembered, offered and started"
