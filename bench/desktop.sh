#!/usr/bin/env bash
# The desktop program's footprint as a new user meets it. Each run starts the program on a
# fresh Xvfb (no GPU, no window manager) with its own session bus and prints:
#   - the time until the window is mapped, and until the page is painted (the add button
#     drawn enabled, which happens in the same frame as the empty state or the list);
#   - the PSS of the program and of each WebKit child once the page has settled;
#   - the wake-ups and CPU ticks of each process while the window sits idle, shown and then
#     hidden (unmapped, as when minimised; measured from 30 s after hiding, once WebKit's own
#     clean-up after the hide has run out).
# The last lines give the median of the runs.
# Usage: bench/desktop.sh [--runs N] [--dark] [--settle S] [--idle S] [--shots DIR] [--program PATH]
# Build first (scripts/build.sh); the probe is build/bin/window_probe.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: bench/desktop.sh [--runs N] [--dark] [--settle S] [--idle S] [--shots DIR] [--program PATH]"
runs=3 scheme=light settle=5 idle=12 shots="" program=build/bin/tessary inner=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --dark) scheme=dark; shift ;;
    --settle) settle=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    --shots) shots=$(realpath -m "$2"); shift 2 ;;
    --program) program=$(realpath "$2"); shift 2 ;;
    --inner) inner=$2; shift 2 ;;  # one run, already on its own X server and bus
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
probe=build/bin/window_probe
for file in "$program" "$probe"; do
  [ -x "$file" ] || { echo "bench: $file is missing; run scripts/build.sh" >&2; exit 1; }
done

# The add button's colour once enabled: --primary of the page's light and dark schemes.
if [ "$scheme" = dark ]; then
  button=e7e7e7
  export GTK_THEME=Adwaita:dark  # WebKit takes prefers-color-scheme from the GTK theme
else
  button=252525
fi

if [ -z "$inner" ]; then
  results=$(mktemp)
  trap 'rm -f "$results"' EXIT
  for run in $(seq "$runs"); do
    args=(--inner "$run" --settle "$settle" --idle "$idle" --program "$program")
    [ "$scheme" = dark ] && args+=(--dark)
    [ -n "$shots" ] && args+=(--shots "$shots")
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$0" "${args[@]}" 2>/dev/null |
      grep -v '^SpiRegistry daemon' | tee -a "$results"  # the accessibility bus's greeting
  done
  awk '
    function median(list, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
        t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
      }
      return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    /^run / { n++; window[n] = $5; painted[n] = $8 }
    /PSS MiB:/ {
      for (i = 3; i < NF; i += 2) { value = $(i + 1); sub(/,$/, "", value); pss[$i, n] = value }
      total[n] = $NF
    }
    END {
      if (n == 0) exit 1
      printf "median of %d: window %.3f s, painted %.3f s\n", n, median(window, n), median(painted, n)
      split("program web network", roles, " ")
      line = ""
      for (r = 1; r <= 3; r++) {
        for (i = 1; i <= n; i++) v[i] = pss[roles[r], i]
        line = line sprintf(" %s %.1f", roles[r], median(v, n))
      }
      printf "  PSS MiB:%s, total %.1f\n", line, median(total, n)
    }' "$results"
  exit 0
fi

. desktop/tests/shell/window_lib.sh
kill_at_exit app

# The program and every process below it, one pid a line.
family() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do family "$child"; done
}
role() {
  case "$(cat /proc/"$1"/comm 2>/dev/null)" in
    WebKitWebProces) echo web ;;
    WebKitNetworkPr) echo network ;;
    *) if [ "$1" = "$app" ]; then echo program; else cat /proc/"$1"/comm; fi ;;
  esac
}
pss_mib() { awk '/^Pss:/ { printf "%.1f", $2 / 1024 }' /proc/"$1"/smaps_rollup; }

# One line per thread of the program's family: "pid tid context-switches"; every wake-up of a
# thread is one switch.
thread_switches() {
  local pid task
  for pid in $(family "$app"); do
    for task in /proc/"$pid"/task/*; do
      awk -v p="$pid" -v t="${task##*/}" '/ctxt_switches/ { n += $2 } END { print p, t, n + 0 }' \
        "$task/status" 2>/dev/null || true
    done
  done
}
ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }

# Per process over $idle seconds: wake-ups (the switches of threads that were there before and
# after, plus all of those of threads started meanwhile; a thread that ended takes its count
# with it) and CPU ticks, as " role wake-ups/ticks".
idle_line() {
  local pid pids=() ticks0=() i before after wakeups
  mapfile -t pids < <(family "$app")
  for i in "${!pids[@]}"; do ticks0[i]=$(ticks "${pids[i]}"); done
  before=$(thread_switches)
  sleep "$idle"
  after=$(thread_switches)
  for i in "${!pids[@]}"; do
    pid=${pids[i]}
    wakeups=$(awk -v p="$pid" 'NR == FNR { if ($1 == p) seen[$2] = $3; next }
                                $1 == p { n += $3 - ($2 in seen ? seen[$2] : 0) } END { print n + 0 }' \
      <(echo "$before") <(echo "$after"))
    printf ' %s %d/%d' "$(role "$pid")" "$wakeups" $(($(ticks "$pid") - ticks0[i]))
  done
}

"$probe" 25 30 "$button" 20 "$program" >"$WORK/probe" 2>"$WORK/app.log" || {
  cat "$WORK/probe" "$WORK/app.log" >&2
  exit 1
}
app=$(awk '$1 == "pid" { print $2 }' "$WORK/probe")
window=$(awk '$1 == "id" { print $2 }' "$WORK/probe")
echo "run $inner ($scheme): window $(awk '$1 == "window" { print $2 }' "$WORK/probe") s," \
  "painted $(awk '$1 == "painted" { print $2 }' "$WORK/probe") s"

sleep "$settle"
total=0 line=""
for pid in $(family "$app"); do
  pss=$(pss_mib "$pid")
  line+=" $(role "$pid") $pss"
  total=$(awk -v a="$total" -v b="$pss" 'BEGIN { printf "%.1f", a + b }')
done
echo "  PSS MiB:$line, total $total"
# PSS splits shared library pages among all processes mapping them, so WebKit processes of
# other programs lower ours; say so when there are any.
others=$(pgrep -c -f '/WebKit(Web|Network)Process' || true)
others=$((others - $(family "$app" | wc -l) + 1))
[ "$others" -gt 0 ] && echo "  ($others WebKit processes of other programs were running)"
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  import -window "$window" "$shots/$scheme-$inner.png"
fi

echo "  idle ${idle} s shown, wake-ups/CPU ticks:$(idle_line)"
xdotool windowunmap --sync "$window"
sleep 30
echo "  idle ${idle} s hidden, wake-ups/CPU ticks:$(idle_line)"
