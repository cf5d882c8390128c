#!/usr/bin/env bash
# Builds the application bundle Tessary.app from a build tree:
#   Tessary.app/Contents/Linux/tessary       the program (the updater finds its bundle from here)
#   Tessary.app/Contents/Resources/          desktop entry and icons (tessary --install-desktop-entry)
# Usage: tools/release/package.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, dist)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
out=${2:-$root/dist}

program=$build/bin/tessary
if [ ! -x "$program" ]; then
  echo "package.sh: $program is missing; build first (scripts/build.sh)" >&2
  exit 1
fi

bundle=$out/Tessary.app
rm -rf "$bundle"
install -d -m 0755 "$bundle/Contents/Linux" "$bundle/Contents/Resources"
install -m 0755 "$program" "$bundle/Contents/Linux/tessary"
install -m 0644 "$root/desktop/app.tessary.Tessary.desktop" "$bundle/Contents/Resources/"
cp -R "$root/desktop/icons" "$bundle/Contents/Resources/icons"
echo "$bundle"
