#!/usr/bin/env bash
# Renders the sample room the build generates (its project, with a camera inside the room)
# into build/render/interior.png.
set -euo pipefail
build=${1:-build}
out="$build/render"
mkdir -p "$out"
project="$build/samples/interior/interior.pstudio"
if [ ! -f "$project" ]; then
  echo "The sample scene was not generated: $project is missing." >&2
  exit 1
fi
exec "$build/bin/halcyte" --render "$project" "$out/interior.png" 64
