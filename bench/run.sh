#!/usr/bin/env bash
# Builds tessary-serve in release mode (build-release/), then loads it and its peers (nginx,
# lighttpd, python3 -m http.server, npm http-server) with wrk on 127.0.0.1 and prints one
# table with Tessary's ratios and each server's CPU per request (its whole process tree),
# the last row a small file renamed over 2,000 times a second during each run, measured
# against Tessary with every file step on the pool too (tessary-pool),
# then the registry's start/list timings. --scaling 1,2,4,8,12 adds the 1 KiB page on that
# many server cores each (about 20 s per count). The capacity tables come last: the servers
# on 1 and then 4 cores, wrk with up to 10 threads on all the others (--capacity 1,4 by
# default; --capacity '' leaves them out, --workloads none leaves out everything else).
# --https 4 prints only the https table instead: Tessary's https preview against nginx with TLS
# (an ECDSA P-256 key each) on 4 server cores, wrk on the others.
# Options go to bench/peers.py (e.g. --seconds 5, --servers tessary,nginx); see its --help.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake ninja wrk nginx lighttpd node npm; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(tessary-serve head_load)
if cmake --build build-release --target help | grep -q '^registry_bench:'; then
  targets+=(registry_bench)
fi
cmake --build build-release -j"$(nproc)" --target "${targets[@]}"

# The npm peer lives in a cache of the benchmark's own, never in web/.
npm_dir=bench/.cache/npm
http_server=$npm_dir/node_modules/http-server/bin/http-server
if [ ! -x "$http_server" ]; then
  mkdir -p "$npm_dir"
  npm install --no-audit --no-fund --no-save --prefix "$npm_dir" http-server@14 >&2 ||
    echo "bench: npm http-server could not be installed; it is left out" >&2
fi

python3 bench/peers.py --tessary build-release/bin/tessary-serve \
  --head-load build-release/bin/head_load --http-server "$http_server" --capacity 1,4 "$@"

if [ -x build-release/bin/registry_bench ]; then
  echo
  build-release/bin/registry_bench --benchmark_format=console
fi
