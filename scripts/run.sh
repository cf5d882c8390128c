#!/usr/bin/env bash
# Sets up, builds and starts the Tessary desktop program: the window's program alone, not the
# tests, fuzz targets or benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh tessary
exec build/bin/tessary
