#!/usr/bin/env bash
# Builds tessary-serve in release mode (build-release/), then times live previews in Debian's
# Chromium with bench/live.mjs and prints one table. Options go to bench/live.mjs
# (--changes 100, --reloads 20, --images 20, --builds 10, --starts 15; --parts events,images,
# builds,starts runs only those).
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake ninja node; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done
[ -d web/node_modules/playwright-core ] || (cd web && npm ci --no-audit --no-fund)

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$(nproc)" --target tessary-serve
node bench/live.mjs --server build-release/bin/tessary-serve "$@"
