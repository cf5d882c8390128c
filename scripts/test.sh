#!/usr/bin/env bash
# Sets up, builds and runs every test; ends with CTest's summary and fails when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)"
