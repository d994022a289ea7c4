#!/usr/bin/env bash
# Builds the tiled texture streamer and its threaded tests (the worker copying mip rows
# beside the frame's feedback, loads, eviction, compaction and hand-off) with
# ThreadSanitizer and runs them.
#   scripts/tsan-streamer.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/tsan-partial.sh streamer \
  'textures/(tiled_streamer_setup|stream_[a-z]+)|tests/textures/tiled_streamer_[a-z]+_test' 'StreamerTest.*' "${1:-build}"
