#!/usr/bin/env bash
# A bundle laid out by the release script puts itself into the application menu and takes
# itself out again, without a display; every other command line is answered without a window.
# Usage: desktop_entry_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
BUILD=$1
SRC=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# No display and no session bus: a window could not even start.
headless() { env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=disabled: timeout 20 "$@"; }

# Unpacked where the user wants it, here below a name the entry has to quote.
apps="$work/My Apps \$HOME \"q\" 'r' (1)"
mkdir -p "$apps"
bash "$SRC/tools/release/package.sh" "$BUILD" "$apps" >/dev/null || fail "package.sh"
bundle="$apps/Tessary.app"
exe="$bundle/Contents/Linux/tessary"

export XDG_DATA_HOME="$work/data"
entry="$XDG_DATA_HOME/applications/app.tessary.Tessary.desktop"
# Someone else's files, which must stay exactly as they are.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/icons/hicolor/48x48/apps"
echo other >"$XDG_DATA_HOME/applications/other.desktop"
echo icon >"$XDG_DATA_HOME/icons/hicolor/48x48/apps/other.png"
files() { (cd "$XDG_DATA_HOME" && find . -type f -printf '%p %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(files)

# --- install ---
out=$(headless "$exe" --install-desktop-entry 2>"$work/err")
status=$?
[ "$status" = 0 ] || fail "install: status $status, $(cat "$work/err")"
[ -s "$work/err" ] && fail "install wrote on standard error: $(cat "$work/err")"
[ -n "$out" ] || fail "install said nothing"
desktop-file-validate "$entry" || fail "the entry does not validate"
grep -qxF "TryExec=$exe" "$entry" || fail "TryExec does not name the bundle: $(grep TryExec "$entry")"
for pair in 32x32.png:32x32/apps/app.tessary.Tessary.png 48x48.png:48x48/apps/app.tessary.Tessary.png \
  64x64.png:64x64/apps/app.tessary.Tessary.png 128x128.png:128x128/apps/app.tessary.Tessary.png \
  256x256.png:256x256/apps/app.tessary.Tessary.png \
  app.tessary.Tessary.svg:scalable/apps/app.tessary.Tessary.svg; do
  cmp -s "$SRC/desktop/icons/${pair%%:*}" "$XDG_DATA_HOME/icons/hicolor/${pair#*:}" || fail "icon ${pair#*:}"
done
[ "$(files | grep -c ' [0-9]* [0-9]*$')" = 9 ] || fail "other files than the entry and six icons: $(files)"
installed=$(files)
headless "$exe" --install-desktop-entry >/dev/null 2>&1 || fail "second install"
[ "$(files)" = "$installed" ] || fail "a second install changed the files"

# --- remove ---
out=$(headless "$exe" --remove-desktop-entry 2>"$work/err")
status=$?
[ "$status" = 0 ] || fail "remove: status $status, $(cat "$work/err")"
[ -s "$work/err" ] && fail "remove wrote on standard error"
[ "$(files)" = "$before" ] || fail "remove left or touched files: $(files)"
headless "$exe" --remove-desktop-entry >/dev/null 2>&1 || fail "removing twice"

# --- every other command line: status and stream; none opens a window or writes ---
export XDG_DATA_HOME="$work/fresh"
version=$(sed -n 's/^project(tessary VERSION \([^ ]*\) .*/\1/p' "$SRC/CMakeLists.txt")
usage=$(headless "$BUILD/bin/tessary" --help 2>/dev/null)
[[ "$usage" == 用法：tessary* ]] || fail "--help printed: $usage"
expect() { # STATUS STDOUT STDERR ARGUMENT...
  local want_status=$1 want_out=$2 want_err=$3
  shift 3
  out=$(headless "$exe" "$@" 2>"$work/err")
  status=$?
  [ "$status" = "$want_status" ] || fail "tessary $*: status $status"
  [ "$out" = "$want_out" ] || fail "tessary $*: standard output: $out"
  [ "$(cat "$work/err")" = "$want_err" ] || fail "tessary $*: standard error: $(cat "$work/err")"
}
expect 0 "Tessary $version" "" --version
expect 0 "$usage" "" --help
# A wrong line: the first wrong argument in one line, then the usage.
while IFS='|' read -r mistake arguments; do
  eval "set -- $arguments"
  expect 2 "" "$mistake"$'\n'"$usage" "$@"
done <<CASES
未知的选项：--bogus|--bogus
未知的选项：-h|-h
参数不能为空。|""
未知的选项：--help=x|--help=x
未知的选项：--live|--live "$work"
选项 --version 只能单独使用。|--version --help
选项 --install-desktop-entry 只能单独使用。|--install-desktop-entry extra
路径不存在：extra|extra --install-desktop-entry
选项 --remove-desktop-entry 只能单独使用。|--remove-desktop-entry --remove-desktop-entry
路径不存在：/nonexistent|/nonexistent
路径不存在：$work/missing|"$work/missing"
选项 --version 只能单独使用。|"$work" --version
CASES
# An existing folder is no wrong command line: it asks for the window, which needs a display.
expect 1 "" "无法启动 Tessary 桌面应用：没有可用的显示，请设置 DISPLAY 或 WAYLAND_DISPLAY。" "$work" "$apps"
[ -e "$XDG_DATA_HOME" ] && fail "a wrong command line wrote into the data folder"

# --- outside a bundle: refused, nothing written ---
for option in --install-desktop-entry --remove-desktop-entry; do
  out=$(headless "$BUILD/bin/tessary" "$option" 2>"$work/err")
  status=$?
  [ "$status" = 1 ] || fail "$option outside a bundle: status $status"
  [ -z "$out" ] || fail "$option outside a bundle printed: $out"
  [ "$(cat "$work/err")" = "只有从解压后的发布包 Tessary.app 中运行 Tessary，才能安装或移除桌面入口。" ] ||
    fail "$option outside a bundle said: $(cat "$work/err")"
done
[ -e "$XDG_DATA_HOME" ] && fail "a refused command wrote into the data folder"

# --- a desktop launcher starts what the entry names ---
export XDG_DATA_HOME="$work/data"
headless "$exe" --install-desktop-entry >/dev/null 2>&1 || fail "install again"
cat >"$exe" <<'SCRIPT'
#!/bin/sh
printf '%s|%s' "$0" "$#" >"$(dirname "$0")/launched"
SCRIPT
env -u DISPLAY -u WAYLAND_DISPLAY gio launch "$entry" || fail "gio launch"
for _ in $(seq 50); do [ -s "$bundle/Contents/Linux/launched" ] && break; sleep 0.1; done
[ "$(cat "$bundle/Contents/Linux/launched" 2>/dev/null)" = "$exe|0" ] ||
  fail "the launcher ran: $(cat "$bundle/Contents/Linux/launched" 2>/dev/null)"
rm "$bundle/Contents/Linux/launched"
env -u DISPLAY -u WAYLAND_DISPLAY gio launch "$entry" "$work" "$apps" || fail "gio launch with folders"
for _ in $(seq 50); do [ -s "$bundle/Contents/Linux/launched" ] && break; sleep 0.1; done
[ "$(cat "$bundle/Contents/Linux/launched" 2>/dev/null)" = "$exe|2" ] ||
  fail "the launcher passed no folders: $(cat "$bundle/Contents/Linux/launched" 2>/dev/null)"

echo "desktop entry installed, launched and removed; command lines answered"
