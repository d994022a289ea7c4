#!/usr/bin/env bash
# Folder libraries are linked as one group, so two libraries that define the same
# external symbol do not fail the link: the linker silently takes whichever it meets
# first. This check lists such symbols and fails when there are any.
set -euo pipefail
build=${1:-build}
dupes=$(
  for a in $(find "$build" -name 'libhalcyte_*.a' ! -name 'libhalcyte_fuzz*' ! -name 'libhalcyte_test_support.a'); do
    # A library may define no external symbol at all (a precompiled header's carrier).
    nm -g --defined-only -C "$a" 2>/dev/null | { grep -E ' [TDBR] ' || true; } |
      awk -v lib="$(basename "$a")" '{ $1=""; $2=""; print lib "\t" $0 }'
  done | sort -t$'\t' -k2 |
    awk -F'\t' '{ if ($2 == prev && $1 != prevlib) print prevlib " and " $1 " both define" $2; prev = $2; prevlib = $1 }'
)
if [ -n "$dupes" ]; then
  echo "$dupes"
  exit 1
fi
echo "SYMBOLS duplicates=0"
