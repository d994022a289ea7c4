#!/usr/bin/env bash
# Builds the bitmap texture service, the image code its loader threads run, and its threaded
# tests with ThreadSanitizer and runs them: the loader threads, the staging thread (and the
# worker threads it hands copies to) and the renderer's thread against each other through
# the service and staging mutexes.
#   scripts/tsan-texture-service.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/tsan-partial.sh texture-service \
  'textures/(texsvc_[a-z0-9_]+|tile_pool)|image/(texture_[a-z_]+|mip_chain)|tests/textures/texsvc_[a-z]+_test' \
  'ServiceTest.*:ServiceSchedule.*' "${1:-build}"
