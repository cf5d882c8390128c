#!/usr/bin/env bash
# Installs every Debian and npm dependency of the build, the tests and the benchmark.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(
  build-essential cmake ninja-build pkg-config git clang-format clang libclang-rt-14-dev
  clang-16 libclang-rt-16-dev
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev libnss3-tools libsodium-dev libarchive-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  xvfb xauth xdotool dbus-x11 x11-utils imagemagick libx11-dev iproute2 curl xclip weston
  chromium zbar-tools libqrencode-dev
  minisign openssl policykit-1 desktop-file-utils libglib2.0-bin patchelf
  nginx-light lighttpd wrk python3 python3-fusepy fuse3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may carry its own Node.js build (with npm inside); Debian's would conflict with it.
if ! command -v npm >/dev/null 2>&1; then
  dpkg-query -W -f='${Status}' nodejs 2>/dev/null | grep -q "install ok installed" || missing+=(nodejs)
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools (Vite, ESLint, jsdom) need Node.js 20.19 or later; Debian 12's own is
# 18, with which npm only warns and the build fails much later.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "setup.sh: Node.js $(node --version) is too old for the page's build tools; install Node.js 20.19 or later first" >&2
  exit 1
fi

if [ -f web/package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
