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
sources=(
  scene/*.cpp app/process/log_stream.cpp app/process/switches.cpp platform/os/file_replace.cpp
  image/half_float.cpp platform/os/ascii_text.cpp platform/os/utf8_text.cpp
  tests/support/scene_writer.cpp tests/support/bc_cache_writer.cpp tests/fuzz/scene/fuzz_targets.cpp
)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. -Itests)
libs=(-ltbb -lcrypto -lz -lpthread)
for target in packed_scene material_records bc_cache; do
  echo "FUZZ BUILD target=$target"
  "$clangxx" "${flags[@]}" "${sources[@]}" "tests/fuzz/scene/libfuzzer_$target.cpp" "${libs[@]}" -o "$out/fuzz_$target"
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
