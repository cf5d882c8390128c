#!/usr/bin/env bash
# Builds the C++ suite with one sanitizer set into build-<set>/ and runs its share of the
# tests: address (with undefined) runs everything but the GUI tests, thread runs the tests
# labelled "tsan" (registry, lock primitives, serving loop, command layer).
# Any sanitizer report fails the run; nothing of ours is suppressed (scripts/tsan.supp holds
# one proven false positive in Asio).
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=${1:?usage: scripts/sanitize.sh address|thread}
dir=build-${set_name/address/asan}
dir=${dir/thread/tsan}
jobs=${JOBS:-$(nproc)}

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARY_SANITIZE="$set_name" >/dev/null
if [ "$set_name" = thread ]; then
  # Only what the "tsan" tests need, to keep CI short on small machines.
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"$jobs" --target ${TSAN_TARGETS:-preview_core_tests commands_tests desktop_commands_tests tessary-soak}
else
  cmake --build "$dir" -j"$jobs"
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
cd "$dir"
if [ "$set_name" = thread ]; then
  ctest --output-on-failure -j"$jobs" -L tsan
else
  ctest --output-on-failure -j"$jobs" -LE gui
fi
