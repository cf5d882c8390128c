#!/usr/bin/env bash
# Folders as a launch names them: a folder whose name is not UTF-8 is previewed by the first
# launch and by a later one, and a later launch's /proc/self/cwd is its own working folder,
# not the running program's.
set -euo pipefail
BIN=$1
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app

latin1=$(printf '%s/caf\351' "$WORK") other=$(printf '%s/na\357ve' "$WORK")
for site in "$latin1" "$other" "$WORK/here"; do mkdir "$site"; done
echo "site latin1" >"$latin1/index.html"
echo "site other" >"$other/index.html"
echo "site here" >"$WORK/here/index.html"
# The body of the preview on each port, one line each, sorted.
served() { for port in $(listening_ports "$app"); do curl -sf "http://127.0.0.1:$port/"; done | sort; }

cd "$WORK"  # the running program's working folder holds no index page
"$BIN/tessary" "$latin1" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window) || fail "no window"
wait_for_port_count "$app" 1 || fail "the first launch did not preview a folder whose name is not UTF-8"
[ "$(served)" = "site latin1" ] || fail "the first launch serves: $(served)"

(cd "$WORK/here" && timeout 10 "$BIN/tessary" /proc/self/cwd) >"$WORK/second.log" 2>&1 ||
  fail "the launch with /proc/self/cwd ended with $?"
wait_for_port_count "$app" 2 || fail "the launch with /proc/self/cwd was not previewed"
[ "$(served)" = "$(printf 'site here\nsite latin1')" ] || fail "the previews serve: $(served)"

timeout 10 "$BIN/tessary" "$other" >>"$WORK/second.log" 2>&1 || fail "the launch with $other ended with $?"
wait_for_port_count "$app" 3 || fail "a later launch did not preview a folder whose name is not UTF-8"
[ "$(served)" = "$(printf 'site here\nsite latin1\nsite other')" ] || fail "the previews serve: $(served)"

kill -TERM "$app"
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS after SIGTERM"
echo "launch names resolved where the launch runs; names that are not UTF-8 previewed"
