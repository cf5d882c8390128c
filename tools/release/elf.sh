# shellcheck shell=bash
# Shared by package.sh and check_bundle.sh (sourced): what an ELF file needs, and the baseline.

# True when FILE is an ELF object.
is_elf() {
  [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]
}

# The sonames FILE names in its dynamic section, one a line.
needed_of() {
  LC_ALL=C readelf -d --wide "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p'
}

# The run path of FILE (DT_RUNPATH, or the older DT_RPATH), entries one a line.
run_path_of() {
  LC_ALL=C readelf -d --wide "$1" | sed -n 's/.*(R[UN]*PATH).*Library r[a-z]*path: \[\(.*\)\]$/\1/p' | tr ':' '\n'
}

# The versioned symbols FILE asks its libraries for, as "PREFIX VERSION" lines (GLIBC 2.34).
version_needs_of() {
  LC_ALL=C readelf -V --wide "$1" | sed -n 's/.*Name: \([A-Z]*\)_\([0-9A-Z.]*\) .*Flags.*/\1 \2/p' | sort -u
}

# The sonames of baseline FILE, one a line.
baseline_libraries() {
  awk '$1 == "library" { print $2 }' "$1"
}
