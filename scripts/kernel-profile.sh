#!/usr/bin/env bash
# Takes the kernel modules' profile again (kernels/profile, see kernels/CMakeLists.txt): an
# instrumented build of the kernels, in a build folder of its own, renders the training
# scenes (the sample room, the Cornell box and the peer bench's interior) on each build of the
# kernels this processor runs (AVX-512, AVX2, baseline: the device loads the widest build it
# runs up to the level asked, so on an older processor a build trains twice, which leaves its
# branch shares as they are), and its counters replace those of the builds it trained; the
# counters of a build this processor cannot run stay as they were.
# Run it after changing the trace kernels; a stale profile costs speed, never a picture.
#
# usage: scripts/kernel-profile.sh [instrumented build folder, default build-profile]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-profile}
out="$build/kernel-profile"

cmake -S "$here" -B "$build" -G Ninja -DHALCYTE_KERNEL_PROFILE=generate -DHALCYTE_KERNEL_PROFILE_OUTPUT="$out" >/dev/null
cmake --build "$build" --target halcyte plain_room cornell_scene interior_scene
rm -rf "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/kernel-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/cornell_scene" "$work/cornell" 512 512 1 6 >/dev/null
"$build/bin/interior_scene" "$work/interior" 480 320 1 6 >/dev/null

# render <project> <samples> <width>x<height> [options...]: one training render, in a home of
# its own so that nothing of it stays behind.
render() {
  local project=$1 samples=$2 size=$3
  shift 3
  HOME="$work/home" HALCYTE_SAMPLE_PARITY=0 "$build/bin/halcyte" --render "$project" "$work/out.png" "$samples" \
    --resolution "$size" "$@" >"$work/render.log" 2>&1 || { cat "$work/render.log" >&2; exit 1; }
}
for isa in x86-64-v4 x86-64-v3 baseline; do
  export HALCYTE_SGPU_KERNEL_ISA=$isa
  render "$build/fixtures/interior/interior.pstudio" 16 640x360
  render "$work/cornell/cornell.pstudio" 16 512x512 --path-depth 8 --emitter-nee
  render "$work/interior/interior.pstudio" 16 480x320 --path-depth 8 --emitter-nee
done

# No training scene has fog: the fog units' counters (the fog kernels and the fog pass) would
# mark their entries as never run, and GCC would optimise them for size, so those units are
# built without a profile.
find "$out" \( -name '*#trace_kernels_fog.cpp.gcda' -o -name '*#trace_kernels_fogpass.cpp.gcda' \) -delete
count=$(find "$out" -name '*.gcda' | wc -l)
if [ "$count" -eq 0 ]; then
  echo "the instrumented renders wrote no profile under $out" >&2
  exit 1
fi
# A module build's counters are the files named after its object folder ("...dir#").
mkdir -p "$here/kernels/profile"
for build_dir in $(find "$out" -name '*.gcda' -printf '%f\n' | sed 's/\.dir#.*/.dir#/' | sort -u); do
  find "$here/kernels/profile" -name "$build_dir*.gcda" -delete
done
cp -r "$out"/. "$here/kernels/profile/"
echo "KERNEL PROFILE files=$count folder=kernels/profile"
