#!/usr/bin/env bash
# Equal-noise benchmark against Cycles (Debian's blender, CPU, background mode) on the
# Cornell box: 512 x 512, path depth 8 (Cycles' max bounces 6, its bounces counting the
# scatterings after the first), both pinned to the same cores. Each renderer renders a
# converged reference of its own and a ladder of sample counts; the RMSE against the
# reference is fitted as a / sqrt(samples) and the wall time as t0 + k * samples. The time
# each needs to reach the RMSE our renderer has at the ladder's middle count is printed:
#
#   EQUAL NOISE ours_s=… cycles_s=… ratio=… rmse=… ours_samples=… cycles_samples=… threads=…
#
# ratio = ours_s / cycles_s (below 1: we reach that noise sooner). A bench, never a test.
#
# usage: scripts/peer-bench-cycles.sh [build folder] [threads]
# Environment: PEER_REFERENCE_SAMPLES (default 1024), PEER_LADDER (default "4 16 64").
set -euo pipefail
build=${1:-build}
threads=${2:-4}
reference=${PEER_REFERENCE_SAMPLES:-1024}
ladder=${PEER_LADDER:-"4 16 64"}
size=512
depth=8
bounces=$((depth - 2))
here=$(cd "$(dirname "$0")/.." && pwd)
blender=$(command -v blender || true)
if [ -z "$blender" ]; then
  echo "blender is not installed" >&2
  exit 1
fi
for program in "$build/bin/halcyte" "$build/bin/cornell_scene"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the tree first" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/peer-bench-cycles.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/cornell_scene" "$work/scene" "$size" "$size" 1 "$bounces"
cores="0-$((threads - 1))"
now() { date +%s.%N; }

# ours <samples> <run name>: the linear image as PFM; prints the wall seconds.
ours() {
  local start end
  start=$(now)
  taskset -c "$cores" "$build/bin/halcyte" --render "$work/scene/cornell.pstudio" "$work/$2.png" "$1" \
    --resolution "${size}x${size}" --path-depth "$depth" --emitter-nee --linear-output "$work/$2.pfm" \
    >"$work/$2.log" 2>&1 || { cat "$work/$2.log" >&2; exit 1; }
  end=$(now)
  python3 -c "print($end - $start)"
}

# cycles <samples> <run name>: raw float32 RGB; prints the wall seconds.
cycles() {
  local start end
  python3 - "$work/scene/scene.json" "$work/$2.json" "$1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d['samples'] = int(sys.argv[3])
json.dump(d, open(sys.argv[2], 'w'))
PY
  start=$(now)
  taskset -c "$cores" "$blender" -b --factory-startup -t "$threads" --python "$here/tests/peers/cycles_cornell.py" \
    -- "$work/$2.json" "$work/$2.raw" >"$work/$2.log" 2>&1 || { cat "$work/$2.log" >&2; exit 1; }
  end=$(now)
  python3 -c "print($end - $start)"
}

ours "$reference" ours-ref >/dev/null
cycles "$reference" cycles-ref >/dev/null
runs=""
for n in $ladder; do
  runs="$runs ours:$n:$(ours "$n" "ours-$n") cycles:$n:$(cycles "$n" "cycles-$n")"
done

python3 - "$work" "$size" "$threads" $runs <<'PY'
import sys
import numpy as np

work, size, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def pfm(path):
    with open(path, 'rb') as f:
        kind = f.readline().strip()
        w, h = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype='<f4' if scale < 0 else '>f4')
    channels = 3 if kind == b'PF' else 1
    return data.reshape(h, w, channels)[::-1, :, :3].astype(np.float64)  # rows from the top

def raw(path):
    return np.fromfile(path, dtype='<f4').reshape(size, size, 3).astype(np.float64)

def load(renderer, name):
    return pfm(f'{work}/{name}.pfm') if renderer == 'ours' else raw(f'{work}/{name}.raw')

fits = {}
for renderer in ('ours', 'cycles'):
    reference = load(renderer, f'{renderer}-ref')
    samples, seconds, errors = [], [], []
    for run in sys.argv[4:]:
        who, n, t = run.split(':')
        if who != renderer:
            continue
        image = load(renderer, f'{renderer}-{n}')
        samples.append(int(n))
        seconds.append(float(t))
        errors.append(float(np.sqrt(np.mean((image - reference) ** 2))))
    s, e, t = np.array(samples, float), np.array(errors), np.array(seconds)
    a = float(np.exp(np.mean(np.log(e) + 0.5 * np.log(s))))  # rmse = a / sqrt(samples)
    k, t0 = np.polyfit(s, t, 1) if len(s) > 1 else (t[0] / s[0], 0.0)
    fits[renderer] = (a, float(k), float(t0), list(zip(samples, errors, seconds)))
    for n, err, sec in fits[renderer][3]:
        print(f'EQUAL NOISE run renderer={renderer} samples={n} rmse={err:.6g} seconds={sec:.4g}')

middle = sorted(n for n, _, _ in fits['ours'][3])[len(fits['ours'][3]) // 2]
target = fits['ours'][0] / np.sqrt(middle)
result = {}
for renderer, (a, k, t0, _) in fits.items():
    needed = (a / target) ** 2
    result[renderer] = (needed, max(t0 + k * needed, 1e-9))
ours_s, cycles_s = result['ours'][1], result['cycles'][1]
print(f'EQUAL NOISE ours_s={ours_s:.4g} cycles_s={cycles_s:.4g} ratio={ours_s / cycles_s:.4g} rmse={target:.6g} '
      f'ours_samples={result["ours"][0]:.4g} cycles_samples={result["cycles"][0]:.4g} threads={threads}')
PY
