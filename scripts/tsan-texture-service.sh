#!/usr/bin/env bash
# Builds the texture tests with ThreadSanitizer in a build folder of their own and runs the
# bitmap texture service's threaded tests: the loader threads, the staging thread and the
# renderer's thread against each other through the service and staging mutexes.
#   scripts/tsan-texture-service.sh [build folder, default build-tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
flags="-fsanitize=thread -O1 -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target test_textures
# oneTBB and Embree (behind the device's dispatch) are not instrumented: their own races are
# not ours to see.
printf 'called_from_lib:libtbb.so.12\ncalled_from_lib:libembree3.so.3\n' > "$build/tsan-suppressions.txt"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/$build/tsan-suppressions.txt" \
  "$build/tests/textures/test_textures" --gtest_filter='ServiceTest.*:ServiceSchedule.*'
