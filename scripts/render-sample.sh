#!/usr/bin/env bash
# Renders the sample room the build generates (its project, from the camera inside the room)
# at 1280 x 720, denoised by OpenImageDenoise, into build/render/interior.png; then says how
# many of the samples asked were traced and how long the render took on how many threads.
set -euo pipefail
build=${1:-build}
out="$build/render"
samples=32
mkdir -p "$out"
project="$build/samples/interior/interior.pstudio"
if [ ! -f "$project" ]; then
  echo "The sample scene was not generated: $project is missing." >&2
  exit 1
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
start=$(date +%s.%N)
"$build/bin/halcyte" --render "$project" "$out/interior.png" "$samples" --resolution 1280x720 --oidn | tee "$report"
end=$(date +%s.%N)
# The threads the renderer may run on: the processors this process is allowed.
threads=$(nproc)
echo "SAMPLE RENDER seconds=$(python3 -c "print(f'{$end - $start:.1f}')") threads=$threads samples=$samples size=1280x720"
# Sample parity traces fewer samples than asked; its line says how many.
traced=$(sed -n 's/^SAMPLE PARITY requested=[0-9]* traced=\([0-9]*\).*/\1/p' "$report" | head -n 1)
if [ -n "$traced" ] && [ "$traced" != "$samples" ]; then
  echo "make render: $out/interior.png traced $traced of the $samples samples per pixel asked (sample parity; HALCYTE_SAMPLE_PARITY=0 traces them all)."
else
  echo "make render: $out/interior.png traced all $samples samples per pixel asked."
fi
