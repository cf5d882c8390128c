#!/usr/bin/env bash
# A bundle laid out from this build needs nothing beyond the baseline, and the check that says
# so finds each way a bundle can fail to travel alone.
# Usage: bundle_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
BUILD=$1
SRC=$2
release=$SRC/tools/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- the bundle as package.sh lays it out ---
bash "$release/package.sh" "$BUILD" "$work/dist" "$work/dist/tessary.debug" >/dev/null || fail "package.sh"
good=$work/dist/Tessary.app
exe=$good/Contents/Linux/tessary
bash "$release/check_bundle.sh" "$good" >/dev/null || fail "the packaged bundle does not pass the check"
[ -f "$good/Contents/Linux/lib/libcurl.so.4" ] || fail "libcurl is not carried"
# OpenSSL travels too: the program's https previews call it themselves, not only through libcurl.
for library in libssl.so.3 libcrypto.so.3; do
  [ -f "$good/Contents/Linux/lib/$library" ] || fail "$library is not carried"
  ldd "$exe" | grep -q "$library => $good/Contents/Linux/lib/$library " || fail "$library resolves to: $(ldd "$exe" | grep "$library")"
done
# With the licences of what travels, carried or linked in.
for package in libcurl4 libssl3 libsodium-dev libarchive-dev; do
  [ -s "$good/Contents/Resources/licenses/$package" ] || fail "the bundle lacks the licence of $package"
done
for package in react react-dom scheduler nayuki-qr-code-generator; do
  [ -s "$good/Contents/Resources/licenses/page/$package" ] || fail "the bundle lacks the licence of the page's $package"
done
[ -z "$(find "$good" -type l)" ] || fail "the bundle holds links: $(find "$good" -type l)"
# Carried libraries are found in the bundle before the system's copies.
ldd "$exe" | grep -q "libcurl.so.4 => $good/Contents/Linux/lib/libcurl.so.4 " || fail "libcurl resolves to: $(ldd "$exe" | grep libcurl)"
version=$(sed -n 's/^project(tessary VERSION \([^ ]*\) .*/\1/p' "$SRC/CMakeLists.txt")
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$exe" --version)" = "Tessary $version" ] || fail "the bundle's program does not run"
# Stripped, with the debug information beside the bundle and named by the program.
sections() { LC_ALL=C readelf -S --wide "$1" 2>/dev/null | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\./) { print $i; break } }'; }
sections "$exe" | grep -qx '.debug_info' && fail "the program is not stripped"
sections "$exe" | grep -qx '.symtab' && fail "the program keeps its symbol table"
sections "$work/dist/tessary.debug" | grep -qx '.debug_info' || fail "the debug file holds no debug information"
LC_ALL=C readelf -p .gnu_debuglink "$exe" | grep -q 'tessary.debug' || fail "the program does not name its debug file"

# --- what the check must refuse: name, change to a copy of the good bundle, expected fault ---
broken() { # NAME
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1"
  cp -R "$good" "$work/$1/Tessary.app"
  echo "$work/$1/Tessary.app"
}
expect_fault() { # BUNDLE FAULT [BASELINE]
  local bundle=$1 want=$2 status
  shift 2
  bash "$release/check_bundle.sh" "$bundle" "$@" >/dev/null 2>"$work/err"
  status=$?
  [ "$status" = 1 ] || fail "$bundle: status $status, expected 1 ($want)"
  grep -qF -- "$want" "$work/err" || fail "$bundle: expected '$want', got: $(cat "$work/err")"
}

# The layout of earlier releases: the program alone, needing libraries of the build machine.
b=$(broken old-layout)
rm -rf "$b/Contents/Linux/lib"
cp "$BUILD/bin/tessary" "$b/Contents/Linux/tessary"
expect_fault "$b" "Contents/Linux/tessary needs libcurl.so.4, which is neither in the baseline"

# A library needed only by a carried one: the check follows carried libraries too.
b=$(broken missing-indirect)
rm "$b/Contents/Linux/lib/libssh2.so.1"
expect_fault "$b" "Contents/Linux/lib/libcurl.so.4 needs libssh2.so.1"

# Carried, but the loader would not look there.
b=$(broken no-run-path)
patchelf --remove-rpath "$b/Contents/Linux/tessary"
expect_fault "$b" "Contents/Linux/tessary needs libcurl.so.4"

# A run path naming a place on the build machine.
b=$(broken absolute-run-path)
patchelf --set-rpath "$BUILD/lib:\$ORIGIN" "$b/Contents/Linux/lib/libcurl.so.4"
expect_fault "$b" "Contents/Linux/lib/libcurl.so.4 has the run path entry $BUILD/lib"

# A run path relative to the program that leaves the bundle.
b=$(broken escaping-run-path)
mv "$b/Contents/Linux/lib" "$work/escaping-run-path/lib"
# shellcheck disable=SC2016  # for the loader
patchelf --set-rpath '$ORIGIN/../../../lib' "$b/Contents/Linux/tessary"
expect_fault "$b" "Contents/Linux/tessary needs libcurl.so.4"

# A carried library that is only a link to the build machine's copy.
b=$(broken linked-out)
ln -sf "$(ldd "$BUILD/bin/tessary" | awk '$1 == "libcurl.so.4" { print $3 }')" "$b/Contents/Linux/lib/libcurl.so.4"
expect_fault "$b" "Contents/Linux/tessary needs libcurl.so.4"

# A program that asks for a newer glibc than the baseline names.
sed 's/^version GLIBC .*/version GLIBC 2.17/' "$release/baseline.txt" >"$work/old-glibc.txt"
expect_fault "$good" "newer than the baseline's GLIBC_2.17" "$work/old-glibc.txt"

echo "bundle self-contained; the check refuses the old layout, missing or unreachable libraries and a newer glibc"
