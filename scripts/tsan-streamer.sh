#!/usr/bin/env bash
# Builds the tiled texture streamer and its threaded tests (the worker copying mip rows
# beside the frame's feedback, loads, eviction, compaction and hand-off) with
# ThreadSanitizer and runs them. The software GPU is instrumented too: its queue thread
# applies the streamer's tile mappings and copies, and shares their records by reference
# count. The rest of the program is linked from the normal build, uninstrumented.
#   scripts/tsan-streamer.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
out="$root/$build/tsan-streamer"
mkdir -p "$out/objects"
# The normal libraries and test support the instrumented objects link against.
cmake --build "$build" --target test_textures -j "${JOBS:-3}" >/dev/null
commands=$(ninja -C "$build" -t commands bin/test_textures)
# The streamer's sources, the software GPU's and the streamer's tests, compiled as the build
# compiles them, instrumented.
pattern='/(textures/(tiled_streamer_setup|stream_[a-z]+)|platform/sgpu/[a-z_0-9]+|tests/textures/tiled_streamer_[a-z]+_test)\.cpp$'
compiles=$(grep -E -- "-c [^ ]+$" <<<"$commands" | grep -E -- "$pattern")
echo "TSAN BUILD sources=$(wc -l <<<"$compiles")"
objectOf() { echo "$out/objects/$(echo "${1#$root/}" | tr / _).o"; }
objects=()
while read -r line; do objects+=("$(objectOf "${line##* -c }")"); done <<<"$compiles"
while read -r line; do
  object=$(objectOf "${line##* -c }")
  command=$(sed -E -e 's/ -MD -MT [^ ]+ -MF [^ ]+//' -e 's/ -O2 / -O1 -g -fsanitize=thread /' \
                   -e "s# -o [^ ]+ -c # -o $object -c #" <<<"$line")
  printf '%s\n' "(cd '$root/$build' && $command)"
done <<<"$compiles" | xargs -P "${JOBS:-3}" -I{} bash -c '{}'
# The test program's own link, with the streamer's tests in place of all of its test objects.
link=$(grep -E -- "-o bin/test_textures " <<<"$commands" | tail -n 1)
link=$(sed -E -e 's#tests/textures/CMakeFiles/test_textures\.dir/[^ ]+\.o##g' \
              -e "s# -o bin/test_textures # -fsanitize=thread ${objects[*]} -o $out/test_streamer_tsan #" <<<"$link")
(cd "$build" && eval "$link")
# oneTBB is not instrumented: its own races are not ours to see.
printf 'called_from_lib:libtbb.so.12\n' > "$out/suppressions.txt"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$out/suppressions.txt" \
  "$out/test_streamer_tsan" --gtest_filter='StreamerTest.*'
