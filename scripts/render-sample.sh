#!/usr/bin/env bash
# Renders the sample scene the build generates into build/render/.
set -euo pipefail
build=${1:-build}
out="$build/render"
mkdir -p "$out"
scene="$build/samples/interior/scene.pgr"
if [ ! -f "$scene" ]; then
  echo "The sample scene was not generated: $scene is missing." >&2
  exit 1
fi
exec "$build/bin/halcyte" --render "$scene" "$out/interior.png" 64
