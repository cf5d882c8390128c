# Shared steps of the window tests and the desktop benchmark; sourced. Makes WORK, a scratch
# folder, and removes it on exit, after killing the processes named with kill_at_exit.

WORK=$(mktemp -d)
# What the program remembers (the window's place) stays with the test.
export XDG_STATE_HOME="$WORK/state"
at_exit_pids=()
# Each argument names a variable that holds a pid (empty until set, and again once a test has
# seen that process end); whatever it holds at exit is killed.
kill_at_exit() {
  local name
  for name in "$@"; do
    printf -v "$name" '%s' ""
    at_exit_pids+=("$name")
  done
}
clean_up() {
  local name
  for name in "${at_exit_pids[@]}"; do
    if [ -n "${!name}" ]; then kill -9 "${!name}" 2>/dev/null || true; fi
  done
  rm -rf "$WORK"
}
trap clean_up EXIT

# The window's title: Tessary, with the count of previews once there are some.
WINDOW_TITLE='^Tessary( — [0-9]+ 个预览)?$'

# Prints the id of the visible Tessary window, waiting up to 20 s.
wait_for_window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$WINDOW_TITLE" 2>/dev/null | head -1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  echo "no Tessary window appeared" >&2
  return 1
}

# The colour of one screen pixel as "R,G,B".
pixel() {
  import -window root "$WORK/shot.png"
  convert "$WORK/shot.png" -format '%[fx:int(255*p{'"$1"','"$2"'}.r)],%[fx:int(255*p{'"$1"','"$2"'}.g)],%[fx:int(255*p{'"$1"','"$2"'}.b)]' info:
}

# Waits up to $4 seconds (default 20) for the pixel at $1,$2 to become colour $3.
wait_for_pixel() {
  local limit=${4:-20} colour=""
  for _ in $(seq $((limit * 4))); do
    colour=$(pixel "$1" "$2")
    [ "$colour" = "$3" ] && return 0
    sleep 0.25
  done
  echo "pixel $1,$2 is $colour, not $3" >&2
  return 1
}

# The TCP ports process $1 listens on, one per line.
listening_ports() {
  ss -ltnpH 2>/dev/null | awk -v pid="pid=$1," 'index($0, pid) { sub(/.*:/, "", $4); print $4 }' | sort -u
}

# Waits up to 10 s for process $1 to listen on exactly $2 ports.
wait_for_port_count() {
  for _ in $(seq 100); do
    [ "$(listening_ports "$1" | wc -l)" -eq "$2" ] && return 0
    sleep 0.1
  done
  echo "process $1 listens on $(listening_ports "$1" | wc -l) ports, not $2" >&2
  return 1
}

# Waits up to $2 seconds (default 20) for our child $1 to end; its status goes to EXIT_STATUS.
wait_exit() {
  local pid=$1 limit=${2:-20}
  for _ in $(seq $((limit * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      EXIT_STATUS=0
      wait "$pid" || EXIT_STATUS=$?
      return 0
    fi
    sleep 0.1
  done
  echo "process $pid still running after ${limit}s" >&2
  kill -9 "$pid"
  return 1
}

# Drags the URIs given from a source window at the top left into the middle of the window whose
# geometry X, Y, WIDTH and HEIGHT hold; the source's pid is kept in source_app, which the test
# names with kill_at_exit.
drop() {
  "$BIN/drag_source" "$@" >"$WORK/source.log" 2>&1 &
  source_app=$!
  for _ in $(seq 100); do xdotool search --onlyvisible --name '^drag source$' >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5  # the source is drawn and takes presses
  xdotool mousemove 100 50 mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((100 + (X + WIDTH / 2 - 100) * step / 8)) $((50 + (Y + HEIGHT / 2 - 50) * step / 8))
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.5
  kill "$source_app"
  wait "$source_app" 2>/dev/null || true
  source_app=""
}

fail() { echo "FAIL: $*" >&2; exit 1; }
