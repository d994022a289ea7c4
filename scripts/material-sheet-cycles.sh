#!/usr/bin/env bash
# Renders the material sheet (tests/kernels/material_sheet_test.cpp) with Cycles (Debian's
# blender, background mode) and writes Cycles' per-sphere means into
# tests/kernels/material_sheet_cycles.txt, the table the quick suite compares our render
# with. Run it after changing the sheet (a new sphere, other Principled inputs); it needs a
# built test_kernels (cmake --build build --target test_kernels) and takes a few minutes.
#
#   scripts/material-sheet-cycles.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
test="$build/bin/test_kernels"
[ -x "$test" ] || { echo "material-sheet-cycles: no $test (build test_kernels first)" >&2; exit 1; }
command -v blender >/dev/null || { echo "material-sheet-cycles: blender is not installed" >&2; exit 1; }
cd "$build/tests/kernels"
HALCYTE_MATERIAL_SHEET_CYCLES="$root/tests/kernels/material_sheet_cycles.txt" \
  "$test" --gtest_filter='MaterialSheet.SphereMeansAgreeWithCyclesPrincipled'
echo "material-sheet-cycles: wrote $root/tests/kernels/material_sheet_cycles.txt"
