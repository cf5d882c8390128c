#!/usr/bin/env bash
# Sets up, builds and starts Tessary on the folder given (default: the sample site).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/bin/tessary-serve "${1:-examples/site}"
