#!/usr/bin/env bash
# The exit wins over the updater: closing the window (or SIGTERM) while an update check waits
# for a slow server, or while an archive trickles in, ends the program with status 0 within
# 3 s; the transfer is abandoned, not waited for.
# Usage: update_exit_test.sh BIN check|download close|sigterm
set -euo pipefail
BIN=$1
OPERATION=$2
ENDING=$3
TESTS=$(cd "$(dirname "$0")/.." && pwd)
. "$(dirname "$0")/window_lib.sh"
kill_at_exit app server

# The manifest of a lone check takes a minute to come; the archive trickles in for 100 s.
case "$OPERATION" in
  check) manifest_delay=60 ;;
  download) manifest_delay=0 ;;
  *) fail "unknown operation $OPERATION" ;;
esac
sh "$TESTS/updater/make_test_ca.sh" "$WORK" updates.test
mkdir "$WORK/server"
cat >"$WORK/server/routes.json" <<JSON
{"/updates/latest.json": {"status": 200, "delay": $manifest_delay,
  "body": "{\"version\":\"0.2.0\",\"url\":\"https://updates.test/r/a.tar.gz\",\"signature\":\"s\"}"},
 "/r/a.tar.gz": {"status": 200, "body": "$(printf 'x%.0s' $(seq 100))", "chunks": 100, "chunk_delay": 1}}
JSON
python3 "$TESTS/updater/https_test_server.py" "$WORK/server.pem" "$WORK/server.key" "$WORK/server" \
  >"$WORK/port" &
server=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
port=$(head -1 "$WORK/port")
[ -n "$port" ] || fail "the test server did not start"

"$BIN/update_exit_shell" "$OPERATION" "$port" "$WORK/ca.pem" "$WORK/Tessary.app/Contents/Linux/tessary" \
  >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
colour=""
for _ in $(seq 80); do
  colour=$(pixel $((X + 600)) $((Y + 700)))
  case "$colour" in "0,0,255" | "200,0,0") break ;; esac
  sleep 0.25
done
[ "$colour" = "0,0,255" ] || { cat "$WORK/app.log" >&2; fail "the $OPERATION did not get under way (colour $colour)"; }

case "$ENDING" in
  close) "$BIN/send_close" "$window" ;;
  sigterm) kill -TERM "$app" ;;
  *) fail "unknown ending $ENDING" ;;
esac
wait_exit "$app" 3 || fail "the program still ran 3 s after the exit request"
app=""
[ "$EXIT_STATUS" = 0 ] || { cat "$WORK/app.log" >&2; fail "exit status $EXIT_STATUS"; }
if grep -q 'Sanitizer\|runtime error:' "$WORK/app.log"; then
  cat "$WORK/app.log" >&2
  fail "sanitizer report"
fi
echo "$OPERATION abandoned at the exit ($ENDING)"
