#!/usr/bin/env bash
# Builds a part of the program and the tests of that part with ThreadSanitizer, links them
# into the texture tests' program in place of its test objects (the rest of the program
# linked from the normal build, uninstrumented) and runs the chosen tests. The software
# GPU is always instrumented: its queue thread applies tile mappings and copies beside the
# threads under test, and an uninstrumented device shows false races.
#   scripts/tsan-partial.sh NAME SOURCE-PATTERN TEST-FILTER [build folder, default build]
# SOURCE-PATTERN is an extended regular expression of source paths (from the repository
# root, without ".cpp"), e.g. 'textures/tile_pool|tests/textures/tile_pool_test'.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
name=$1 sources=$2 filter=$3
build=${4:-build}
out="$root/$build/tsan-$name"
mkdir -p "$out/objects"
# The normal libraries and test support the instrumented objects link against.
cmake --build "$build" --target test_textures -j "${JOBS:-3}" >/dev/null
commands=$(ninja -C "$build" -t commands bin/test_textures)
pattern="/($sources|platform/sgpu/[a-z_0-9]+)\.cpp\$"
compiles=$(grep -E -- "-c [^ ]+$" <<<"$commands" | grep -E -- "$pattern")
echo "TSAN BUILD name=$name sources=$(wc -l <<<"$compiles")"
objectOf() { echo "$out/objects/$(echo "${1#$root/}" | tr / _).o"; }
objects=()
while read -r line; do objects+=("$(objectOf "${line##* -c }")"); done <<<"$compiles"
while read -r line; do
  object=$(objectOf "${line##* -c }")
  command=$(sed -E -e 's/ -MD -MT [^ ]+ -MF [^ ]+//' -e 's/ -O2 / -O1 -g -fsanitize=thread /' \
                   -e "s# -o [^ ]+ -c # -o $object -c #" <<<"$line")
  printf '%s\n' "(cd '$root/$build' && $command)"
done <<<"$compiles" | xargs -P "${JOBS:-3}" -I{} bash -c '{}'
# oneTBB hands tasks between its threads inside the uninstrumented library, out of the
# sanitizer's sight, so its templates compiled into our objects would show false races: the
# instrumented program runs oneTBB's loops on one thread. The threads the program starts
# itself (loaders, staging, worker, the device's queue) are what is checked.
cat > "$out/serial_tbb.cpp" <<'CPP'
#include <oneapi/tbb/global_control.h>
static tbb::global_control serialTbb(tbb::global_control::max_allowed_parallelism, 1);
CPP
c++ -std=c++20 -O1 -g -fsanitize=thread -c "$out/serial_tbb.cpp" -o "$out/objects/serial_tbb.o"
objects+=("$out/objects/serial_tbb.o")
# The test program's own link, with the instrumented tests in place of all of its test objects.
link=$(grep -E -- "-o bin/test_textures " <<<"$commands" | tail -n 1)
link=$(sed -E -e 's#tests/textures/CMakeFiles/test_textures\.dir/[^ ]+\.o##g' \
              -e "s# -o bin/test_textures # -fsanitize=thread ${objects[*]} -o $out/test_tsan #" <<<"$link")
(cd "$build" && eval "$link")
# oneTBB and Embree (behind the device's dispatch) are not instrumented: their own races are
# not ours to see.
printf 'called_from_lib:libtbb.so.12\ncalled_from_lib:libembree3.so.3\n' > "$out/suppressions.txt"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$out/suppressions.txt" \
  "$out/test_tsan" --gtest_filter="$filter"
