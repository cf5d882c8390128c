#!/usr/bin/env bash
# A folder dropped from a mount that stopped answering (a FUSE folder whose look-up waits):
# the window goes on answering while the check waits (a second launch's folder is previewed),
# and once the mount answers, the drop opens the add dialog. Skipped (77) where FUSE cannot be
# mounted.
set -euo pipefail
BIN=$1
HERE=$(dirname "$0")
. "$HERE/window_lib.sh"
kill_at_exit app source_app fuse
# The mount goes before the scratch folder is removed.
trap 'if [ -n "$fuse" ]; then umount -l "$WORK/mnt" 2>/dev/null || fusermount -u -z "$WORK/mnt" 2>/dev/null || true; fi; clean_up' EXIT

mkdir "$WORK/mnt" "$WORK/one"
echo "site one" >"$WORK/one/index.html"
/usr/bin/python3 "$HERE/stalled_fuse.py" "$WORK/mnt" "$WORK/gate" >"$WORK/fuse.log" 2>&1 &
fuse=$!
for _ in $(seq 100); do [ "$(stat -f -c %t "$WORK/mnt")" = 65735546 ] && break; sleep 0.1; done
if [ "$(stat -f -c %t "$WORK/mnt")" != 65735546 ]; then
  echo "SKIP: FUSE cannot be mounted here (needs /dev/fuse, root or fusermount, and python3-fusepy)"
  exit 77
fi

"$BIN/tessary" >"$WORK/app.log" 2>&1 &
app=$!
window=$(wait_for_window)
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_for_pixel $((X + 25)) $((Y + 30)) "37,37,37" || fail "the page did not load its state"
page_x=$((X + 100)) page_y=$((Y + 600))  # a spot that the add dialog's backdrop dims

drop "file://$WORK/mnt/stalled"
timeout 10 "$BIN/tessary" "$WORK/one" >"$WORK/second.log" 2>&1 || fail "the second launch ended with $?"
wait_for_port_count "$app" 1 || fail "the window did not answer while the dropped folder's check waited"
[ "$(pixel "$page_x" "$page_y")" = "255,255,255" ] || fail "the drop opened a dialog before its check answered"

touch "$WORK/gate"
for _ in $(seq 40); do [ "$(pixel "$page_x" "$page_y")" != "255,255,255" ] && break; sleep 0.25; done
[ "$(pixel "$page_x" "$page_y")" != "255,255,255" ] || fail "the drop opened no dialog once its check answered"

kill -TERM "$app"
wait_exit "$app" && app=""
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS after SIGTERM"
echo "the window answered while a dropped folder's check waited"
