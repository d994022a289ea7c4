#!/usr/bin/env bash
# Builds the scene fuzz targets with clang's libFuzzer (address and undefined-behaviour
# sanitizers on) and runs each for a while.
#   scripts/fuzz-scene.sh [seconds per target, default 60] [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build}
out="$build/fuzz"
mkdir -p "$out"
clangxx=$(command -v clang++ || true)
if [ -z "$clangxx" ]; then
  echo "clang++ is not installed: run $build/bin/scene_fuzz_driver --smoke <iterations> instead." >&2
  exit 1
fi
# The readers and what they use (tests/fuzz/scene/sources.txt, the list the test suite's build
# of these targets compiles too), compiled once for the three targets, in parallel.
mapfile -t sources < <(grep -v '^#' tests/fuzz/scene/sources.txt)
# Instrumented for libFuzzer's coverage; the entry files bring no main of their own.
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I. -Itests)
libs=(-ltbb -lcrypto -lz -lpthread)
objects="$out/objects"
rm -rf "$objects"
mkdir -p "$objects"
echo "FUZZ BUILD sources=${#sources[@]}"
export clangxx objects flags_text="${flags[*]}"
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 bash -c '"$clangxx" $flags_text -c "$0" -o "$objects/$(echo "$0" | tr / _).o"'
for target in packed_scene material_records bc_cache; do
  echo "FUZZ BUILD target=$target"
  "$clangxx" "${flags[@]/fuzzer-no-link/fuzzer}" "$objects"/*.o "tests/fuzz/scene/libfuzzer_$target.cpp" "${libs[@]}" \
    -o "$out/fuzz_$target"
done
"$build/bin/scene_fuzz_driver" --write-seeds "$out/seeds"
mkdir -p "$out/corpus/packed_scene" "$out/corpus/material_records" "$out/corpus/bc_cache"
cp -n "$out/seeds/packed-scene/"* "$out/corpus/packed_scene/"
cp -n "$out/seeds/material-records/"* "$out/corpus/material_records/"
cp -n "$out/seeds/bc-cache/"* "$out/corpus/bc_cache/"
for target in packed_scene material_records bc_cache; do
  echo "FUZZ RUN target=$target seconds=$seconds"
  "$out/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -artifact_prefix="$out/crash-$target-" "$out/corpus/$target"
done
