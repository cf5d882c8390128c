#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs each one briefly over its
# seed corpus (FUZZ_SECONDS each, default 20, JOBS at a time). The seed corpus is only
# read; new inputs go to a scratch folder, failing inputs to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}
CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_FUZZ=ON >/dev/null
targets=$(cd fuzz/corpus && ls)
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$jobs" --target $(printf 'fuzz_%s ' $targets)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_one() {
  local t=$1 seconds=$2 scratch=$3
  mkdir -p "$scratch/$t"
  if build-fuzz/bin/fuzz_"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/artifacts/"$t"- "$scratch/$t" fuzz/corpus/"$t" >"$scratch/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -m1 -o 'Done [0-9]* runs' "$scratch/$t.log")"
  else
    echo "fuzz $t: FAILED"
    tail -n 40 "$scratch/$t.log"
    return 1
  fi
}
export -f run_one
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$scratch"
# The request path once more with every file step on the blocking pool.
mkdir -p "$scratch/pool_road"
TESSARY_FILE_STEP=pool run_one request "$seconds" "$scratch/pool_road"
