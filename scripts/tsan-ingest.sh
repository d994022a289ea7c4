#!/usr/bin/env bash
# Builds the ingest server's threaded tests with ThreadSanitizer and runs them: the pipe
# thread, the build workers and the normal threads against the studio-side calls.
#   scripts/tsan-ingest.sh [build folder, default build]
# The build folder must hold a normal build (for the test helper's program path).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out="$build/tsan-ingest"
objects="$out/objects"
mkdir -p "$objects"
cxx=${CXX:-g++}
# The ingest server and what it uses, with its tests (the session writer test reads
# scenes back through the whole scene reader and stays out).
sources=(
  live/ingest/{block_pool,build,complete,interface,normals,pipe,placements,records,segments,transport}.cpp live/ingest/direct_mode.cpp
  app/process/log_stream.cpp app/process/switches.cpp
  platform/os/utf8_text.cpp platform/os/runtime_folder.cpp platform/os/ascii_text.cpp platform/os/known_folders.cpp

  tests/support/process_driver.cpp tests/live/ingest/{framing,normals,producer,records,segments}_test.cpp
)
flags=(-std=c++20 -O1 -g -fsanitize=thread -ffp-contract=off -I. -Itests
       "-DHALCYTE_SOURCE_DIR=\"$PWD\"" "-DHALCYTE_BIN=\"$PWD/$build/bin/halcyte\""
       "-DHALCYTE_TEST_BINARY_DIR=\"$PWD/$out\"")
libs=(-lgtest -lgtest_main -ltbb -lcrypto -lssl -lz -lpthread)
echo "TSAN BUILD sources=$(ls ${sources[*]} | wc -l)"
export cxx objects flags_text="${flags[*]}"
ls ${sources[*]} | xargs -P "${JOBS:-3}" -n 1 bash -c \
  '$cxx $flags_text -c "$0" -o "$objects/$(echo "$0" | tr / _).o"'
linked=()
for source in $(ls ${sources[*]}); do linked+=("$objects/$(echo "$source" | tr / _).o"); done
"$cxx" -fsanitize=thread "${linked[@]}" "${libs[@]}" -o "$out/test_ingest_tsan"
# oneTBB (behind the parallel copies) is not instrumented: its own races are not ours to see,
# and the order it gives (a task made on one thread, run on another) is invisible here, so
# accesses made inside a parallel algorithm's body, or on its task objects, are left out.
printf 'called_from_lib:libtbb.so.12\nrace:/oneapi/tbb/\nrace:/pstl/parallel_backend_tbb.h\n' > "$out/suppressions.txt"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/$out/suppressions.txt" \
  "$out/test_ingest_tsan" --gtest_filter='Ingest*'
