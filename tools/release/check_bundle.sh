#!/usr/bin/env bash
# Holds a Tessary.app bundle against the baseline: every library that an ELF file of the bundle
# needs is either in the baseline or found inside the bundle through that file's own run path
# (entries relative to $ORIGIN, resolving inside the bundle), and no file asks for a newer
# glibc or libstdc++ symbol version than the baseline names. Prints each fault and exits 1.
# Usage: tools/release/check_bundle.sh BUNDLE [BASELINE]   (default: baseline.txt beside it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/elf.sh"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  sed -n '2,6p' "$0" >&2
  exit 2
fi
bundle=$(realpath "$1")
baseline=${2:-$here/baseline.txt}
[ -d "$bundle/Contents/Linux" ] || { echo "check_bundle.sh: $1 is not a Tessary.app bundle" >&2; exit 2; }

declare -A in_baseline=() newest=()
while read -r soname; do in_baseline[$soname]=1; done < <(baseline_libraries "$baseline")
while read -r kind prefix version; do
  [ "$kind" = version ] && newest[$prefix]=$version
done <"$baseline"

faults=0
fault() {
  echo "check_bundle.sh: $*" >&2
  faults=$((faults + 1))
}

# Where FILE's run path finds SONAME inside the bundle, or nothing.
find_in_bundle() {
  local file=$1 soname=$2 origin entry dir target
  origin=$(dirname "$file")
  while read -r entry; do
    [ -n "$entry" ] || continue
    dir=${entry//\$\{ORIGIN\}/$origin}
    dir=${dir//\$ORIGIN/$origin}
    # Links resolved: a link inside the bundle may point out of it.
    target=$(realpath -m "$dir/$soname")
    if [ -f "$target" ] && [[ "$target" == "$bundle/"* ]]; then
      echo "$target"
      return
    fi
  done < <(run_path_of "$file")
}

elves=0
while IFS= read -r -d '' file; do
  is_elf "$file" || continue
  elves=$((elves + 1))
  name=${file#"$bundle"/}
  # A run path outside the bundle would load whatever that place holds on the user's machine.
  while read -r entry; do
    # shellcheck disable=SC2016  # the loader's own $ORIGIN
    [[ -z "$entry" || "$entry" == '$ORIGIN'* || "$entry" == '${ORIGIN}'* ]] ||
      fault "$name has the run path entry $entry, which is not relative to \$ORIGIN"
  done < <(run_path_of "$file")
  while read -r soname; do
    [ -n "$soname" ] || continue
    [ -n "${in_baseline[$soname]:-}" ] && continue
    [ -n "$(find_in_bundle "$file" "$soname")" ] ||
      fault "$name needs $soname, which is neither in the baseline nor on its run path inside the bundle"
  done < <(needed_of "$file")
  while read -r prefix version; do
    [ -n "${newest[$prefix]:-}" ] || continue
    if [ "$version" = PRIVATE ]; then
      fault "$name needs ${prefix}_PRIVATE, which ties it to one build of that library"
    elif [ "$(printf '%s\n%s\n' "$version" "${newest[$prefix]}" | sort -V | tail -n 1)" != "${newest[$prefix]}" ]; then
      fault "$name needs ${prefix}_$version, newer than the baseline's ${prefix}_${newest[$prefix]}"
    fi
  done < <(version_needs_of "$file")
done < <(find "$bundle" -type f -print0)

if [ "$faults" -gt 0 ]; then
  echo "check_bundle.sh: $faults fault(s) in $1 (baseline: $baseline)" >&2
  exit 1
fi
echo "$1: $elves ELF files, every library they need is in the bundle or in the baseline"
