#!/usr/bin/env bash
# Sets up, builds and runs every test: the sanitizer builds and the short fuzz runs first
# (side by side when the machine has the cores), the normal suite last, so CTest's summary
# of the normal build is the last thing printed. Fails when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

# Each side job writes its own log; a failing one is shown in full.
mkdir -p build/logs
jobs=()
names=()
side() {
  local name=$1
  shift
  "$@" >"build/logs/$name.log" 2>&1 &
  jobs+=($!)
  names+=("$name")
}
cores=$(nproc)
if [ "$cores" -ge 4 ]; then
  export JOBS=$((cores / 3))
  side asan scripts/sanitize.sh address
  side tsan scripts/sanitize.sh thread
  side fuzz fuzz/ci.sh
else
  # Two cores: one after the other, each with the whole machine.
  export JOBS=$cores
  side sanitizers-and-fuzz bash -c 'scripts/sanitize.sh address && scripts/sanitize.sh thread && fuzz/ci.sh'
fi
failed=0
for i in "${!jobs[@]}"; do
  if wait "${jobs[$i]}"; then
    echo "== ${names[$i]}: passed"
    grep -E 'tests passed|^fuzz ' "build/logs/${names[$i]}.log" || true
  else
    echo "== ${names[$i]}: FAILED, log follows"
    cat "build/logs/${names[$i]}.log"
    failed=1
  fi
done

cd build
set +e
ctest --output-on-failure --no-label-summary -j"$cores" 2>&1 | tee logs/ctest.log
status=${PIPESTATUS[0]}
set -e
if [ "$failed" -ne 0 ] && [ "$status" -eq 0 ]; then status=1; fi
# CTest lists skipped tests after its summary; the summary line stays the last word.
grep -E '^[0-9]+% tests passed' logs/ctest.log | tail -n 1
exit "$status"
