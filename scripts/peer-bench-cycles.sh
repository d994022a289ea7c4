#!/usr/bin/env bash
# Equal-noise benchmark against Cycles (Debian's blender, CPU, background mode), path depth 8
# (Cycles' max bounces 6, its bounces counting the scatterings after the first), both pinned
# to the same cores. Two scenes, each written from one description for both renderers:
#   cornell (default): the Cornell box, 512 x 512 (bench/cornell_scene);
#   interior: a room of over a million triangles, 32 small area lights, the sun and sky
#     through a window, a polished floor, glass, a painted bitmap, 480 x 320
#     (bench/interior_scene, tests/peers/cycles_interior.py).
# Each renderer renders a converged reference of its own and a ladder of sample counts; the
# RMSE against the reference is fitted as a / sqrt(samples).
#
# Only render time counts. Each side's fixed cost (process start-up, scene build, file
# writing) is measured and left out: our render time comes from the timeline of our
# SAMPLES lines (their rate over the traced samples), Cycles' from its own statistics
# (the elapsed time of its "Sample 0/N" and "Sample N/N" lines). The render time is fitted
# as k * samples, and the time each needs to reach the RMSE our renderer has at the
# equal-noise point (the ladder's middle count, at least 256 samples) is printed with the
# two factors it is made of:
#
#   EQUAL NOISE scene=… ours_s=… cycles_s=… ratio=… per_sample_ratio=… noise_ratio=… rmse=…
#               ours_samples=… cycles_samples=… fixed_ours_s=… fixed_cycles_s=… threads=…
#
# ratio = ours_s / cycles_s (below 1: we reach that noise sooner) = per_sample_ratio (time
# per sample asked, ours / Cycles') x noise_ratio^2 (RMSE at one sample, ours / Cycles').
# The two references must agree before the times mean anything: the image is cut into 4 x 4
# regions and each region's mean (of R, G and B) is compared,
#   EQUAL NOISE region scene=… row=… column=… ours=… cycles=… difference=…
#   EQUAL NOISE means scene=… max_difference=… within_3_percent=yes|no
# The peak resident memory of each side's reference render (/usr/bin/time's %M: the whole
# process, scene build and frame buffers included), at the same scene, size and threads:
#   PEAK MEMORY scene=… ours_mb=… cycles_mb=… ratio=…
# With --peak-memory only that line is printed, from one short render of each
# (PEER_PEAK_SAMPLES, default 16, samples).
# With --scaling each renderer renders the scene on one core and on all the cores it is given
# (PEER_SCALING_SAMPLES samples each, default 128, render time only as above), and prints each
# one's speed-up and ours against Cycles':
#   PEER SCALING scene=… threads=… ours=… cycles=… ratio=… ours_1_s=… ours_n_s=… cycles_1_s=… cycles_n_s=…
#                rounds=… others_busy=… ratio_low=… ratio_high=…
# The machine's other cores are not ours: what runs there shares the caches, the memory and the
# host with the renders and slows a render by a tenth or more, by as much as it happens to run
# at that moment. A single pass of four renders then measures the other cores' load as much as
# the renderers' scaling, so the four renders are repeated PEER_SCALING_ROUNDS times (default 3),
# each round in the other order than the last (ours first, then Cycles first), one line a round:
#   PEER SCALING round scene=… round=… ours=… cycles=… ratio=… ours_1_s=… ours_n_s=… cycles_1_s=…
#                cycles_n_s=… others_busy=…
# and the last line gives the median of each of the four times (its speed-ups and ratio are those
# of the medians), the lowest and highest round's ratio, and others_busy: the busy share of the
# cores outside the bench's (0 idle, 1 fully busy) while the renders ran, the mean over the rounds.
# A bench, never a test.
#
# usage: scripts/peer-bench-cycles.sh [--peak-memory|--scaling] [--scene cornell|interior] [build folder] [threads]
# Environment: PEER_REFERENCE_SAMPLES (default 4096), PEER_LADDER (default "64 256 1024"),
# PEER_SIZE (WxH, default the scene's own size), PEER_PEAK_SAMPLES (default 16),
# PEER_SCALING_SAMPLES (default 128), PEER_FIRST_CORE (default 0: the renders take cores
# PEER_FIRST_CORE … PEER_FIRST_CORE + threads - 1).
set -euo pipefail
scene=cornell
peak_only=no
scaling=no
if [ "${1:-}" = "--peak-memory" ]; then
  peak_only=yes
  shift
elif [ "${1:-}" = "--scaling" ]; then
  scaling=yes
  shift
fi
if [ "${1:-}" = "--scene" ]; then
  scene=${2:-}
  shift 2
fi
build=${1:-build}
threads=${2:-4}
reference=${PEER_REFERENCE_SAMPLES:-4096}
[ "$peak_only" = yes ] && reference=${PEER_PEAK_SAMPLES:-16}
ladder=${PEER_LADDER:-"64 256 1024"}
depth=8
bounces=$((depth - 2))
here=$(cd "$(dirname "$0")/.." && pwd)
case "$scene" in
  cornell) width=512 height=512 writer=cornell_scene project=cornell.pstudio peer=cycles_cornell.py ;;
  interior) width=480 height=320 writer=interior_scene project=interior.pstudio peer=cycles_interior.py ;;
  *) echo "unknown scene '$scene' (cornell or interior)" >&2; exit 2 ;;
esac
if [ -n "${PEER_SIZE:-}" ]; then
  width=${PEER_SIZE%x*} height=${PEER_SIZE#*x}
fi
blender=$(command -v blender || true)
if [ -z "$blender" ]; then
  echo "blender is not installed" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is not installed (Debian's time)" >&2
  exit 1
fi
for program in "$build/bin/halcyte" "$build/bin/$writer"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the tree first" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/peer-bench-cycles.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/$writer" "$work/scene" "$width" "$height" 1 "$bounces" >/dev/null
first_core=${PEER_FIRST_CORE:-0}
cores="$first_core-$((first_core + threads - 1))"
now() { date +%s.%N; }

# ours <samples> <run name>: the linear image as PFM; prints "render_seconds wall_seconds".
# Sample parity is off, so that the samples asked are the samples traced and the per-sample
# and noise factors compare like with like (their product, the ratio, is the same either way).
# Each output line is stamped with the time it arrived; the SAMPLES lines' rate over the
# traced samples gives the render time. A peak-memory run needs no render time: a short render
# may print a single SAMPLES line, and its render time is then given as 0.
ours() {
  local start end
  start=$(now)
  HALCYTE_SAMPLE_PARITY=0 /usr/bin/time -f %M -o "$work/$2.kb" taskset -c "$cores" "$build/bin/halcyte" --render "$work/scene/$project" "$work/$2.png" "$1" \
    --resolution "${width}x${height}" --path-depth "$depth" --emitter-nee --linear-output "$work/$2.pfm" 2>&1 |
    python3 -c 'import sys, time
for line in sys.stdin: print(f"{time.monotonic():.6f} {line}", end="", flush=True)' >"$work/$2.log" ||
    { cat "$work/$2.log" >&2; exit 1; }
  end=$(now)
  python3 - "$work/$2.log" "$start" "$end" "$peak_only" <<'PY'
import re, sys
points = []
for line in open(sys.argv[1]):
    m = re.match(r'(\S+) SAMPLES (\d+)/(\d+)', line)
    if m:
        points.append((float(m.group(1)), int(m.group(2)), int(m.group(3))))
if (len(points) < 2 or points[-1][1] == points[0][1]) and sys.argv[4] == 'yes':
    print(0, float(sys.argv[3]) - float(sys.argv[2]))
    sys.exit()
if len(points) < 2 or points[-1][1] == points[0][1]:
    sys.exit(f'{sys.argv[1]}: too few SAMPLES lines to time the render (give it more samples)')
(t0, n0, _), (t1, n1, total) = points[0], points[-1]
print((t1 - t0) / (n1 - n0) * total, float(sys.argv[3]) - float(sys.argv[2]))
PY
}

# cycles <samples> <run name>: raw float32 RGB; prints "render_seconds wall_seconds", the
# render time from Cycles' own timeline (its "Time:" at "Sample 0/N" and at "Sample N/N").
cycles() {
  local start end
  python3 - "$work/scene/scene.json" "$work/scene/$2.json" "$1" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d['samples'] = int(sys.argv[3])
json.dump(d, open(sys.argv[2], 'w'))
PY
  start=$(now)
  /usr/bin/time -f %M -o "$work/$2.kb" taskset -c "$cores" "$blender" -b --factory-startup -t "$(taskset -c "$cores" nproc)" --python "$here/tests/peers/$peer" \
    -- "$work/scene/$2.json" "$work/$2.raw" >"$work/$2.log" 2>&1 || { cat "$work/$2.log" >&2; exit 1; }
  end=$(now)
  python3 - "$work/$2.log" "$1" "$start" "$end" <<'PY'
import re, sys
times = {}
for line in open(sys.argv[1]):
    m = re.search(r'Time:(\d+):(\d+\.\d+).*\| Sample (\d+)/(\d+)\s*$', line)
    if m:
        times[int(m.group(3))] = int(m.group(1)) * 60 + float(m.group(2))
samples = int(sys.argv[2])
if 0 not in times or samples not in times:
    sys.exit(f'{sys.argv[1]}: Cycles printed no "Sample 0/{samples}" and "Sample {samples}/{samples}" lines')
print(times[samples] - times[0], float(sys.argv[4]) - float(sys.argv[3]))
PY
}

if [ "$scaling" = yes ]; then
  samples=${PEER_SCALING_SAMPLES:-128}
  rounds=${PEER_SCALING_ROUNDS:-3}
  all=$cores
  last_core=$((first_core + threads - 1))
  # The busy and total time of the cores outside the bench's, summed: "busy total" in jiffies.
  others() {
    awk -v lo="$first_core" -v hi="$last_core" '/^cpu[0-9]/ { n = substr($1, 4) + 0
      if (n < lo || n > hi) { busy += $2 + $3 + $4 + $7 + $8; total += $2 + $3 + $4 + $5 + $6 + $7 + $8 } }
      END { print busy + 0, total + 0 }' /proc/stat
  }
  # timed <ours|cycles> <cores> <run name>: "render_seconds busy total", the other cores' busy
  # and total time while it ran.
  timed() {
    local before after result
    cores=$2
    before=$(others)
    result=$("$1" "$samples" "$3") || exit 1
    after=$(others)
    echo "${result%% *} $(python3 -c 'import sys; b0, t0, b1, t1 = map(int, sys.argv[1:]); print(b1 - b0, t1 - t0)' $before $after)"
  }
  results=""
  for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) = 1 ]; then
      o1=$(timed ours "$first_core" "ours-1-$round")
      c1=$(timed cycles "$first_core" "cycles-1-$round")
      on=$(timed ours "$all" "ours-n-$round")
      cn=$(timed cycles "$all" "cycles-n-$round")
    else
      c1=$(timed cycles "$first_core" "cycles-1-$round")
      o1=$(timed ours "$first_core" "ours-1-$round")
      cn=$(timed cycles "$all" "cycles-n-$round")
      on=$(timed ours "$all" "ours-n-$round")
    fi
    results="$results ${o1// /:},${on// /:},${c1// /:},${cn// /:}"
    python3 - "$scene" "$round" $o1 $on $c1 $cn <<'PY'
import sys
scene, round = sys.argv[1], sys.argv[2]
v = [float(x) for x in sys.argv[3:]]
o1, on, c1, cn = v[0], v[3], v[6], v[9]
busy = sum(v[1::3]) / max(1.0, sum(v[2::3]))
print(f'PEER SCALING round scene={scene} round={round} ours={o1 / on:.3f} cycles={c1 / cn:.3f} ratio={o1 / on / (c1 / cn):.3f} '
      f'ours_1_s={o1:.4g} ours_n_s={on:.4g} cycles_1_s={c1:.4g} cycles_n_s={cn:.4g} others_busy={busy:.2f}', flush=True)
PY
  done
  cores=$all
  python3 - "$scene" "$threads" $results <<'PY'
import statistics, sys
scene, threads = sys.argv[1], sys.argv[2]
rounds = [[[float(x) for x in run.split(':')] for run in r.split(',')] for r in sys.argv[3:]]
o1, on, c1, cn = (statistics.median(r[k][0] for r in rounds) for k in range(4))
ratios = [(r[0][0] / r[1][0]) / (r[2][0] / r[3][0]) for r in rounds]
busy = sum(run[1] for r in rounds for run in r) / max(1.0, sum(run[2] for r in rounds for run in r))
ours, cycles = o1 / on, c1 / cn
print(f'PEER SCALING scene={scene} threads={threads} ours={ours:.3f} cycles={cycles:.3f} ratio={ours / cycles:.3f} '
      f'ours_1_s={o1:.4g} ours_n_s={on:.4g} cycles_1_s={c1:.4g} cycles_n_s={cn:.4g} '
      f'rounds={len(rounds)} others_busy={busy:.2f} ratio_low={min(ratios):.3f} ratio_high={max(ratios):.3f}')
PY
  exit 0
fi
ours "$reference" ours-ref >/dev/null
cycles "$reference" cycles-ref >/dev/null
python3 - "$work/ours-ref.kb" "$work/cycles-ref.kb" "$scene" <<'PY'
import sys
kb = [int(open(path).read().split()[-1]) for path in sys.argv[1:3]]
print(f'PEAK MEMORY scene={sys.argv[3]} ours_mb={kb[0] / 1024:.1f} cycles_mb={kb[1] / 1024:.1f} ratio={kb[0] / kb[1]:.3f}')
PY
[ "$peak_only" = yes ] && exit 0
runs=""
for n in $ladder; do
  o=$(ours "$n" "ours-$n")
  c=$(cycles "$n" "cycles-$n")
  runs="$runs ours:$n:${o// /:} cycles:$n:${c// /:}"
done

python3 - "$work" "$width" "$height" "$threads" "$scene" $runs <<'PY'
import sys
import numpy as np

work, width, height, threads, scene = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
runs = sys.argv[6:]

def pfm(path):
    with open(path, 'rb') as f:
        kind = f.readline().strip()
        w, h = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype='<f4' if scale < 0 else '>f4')
    channels = 3 if kind == b'PF' else 1
    return data.reshape(h, w, channels)[::-1, :, :3].astype(np.float64)  # rows from the top

def raw(path):
    return np.fromfile(path, dtype='<f4').reshape(height, width, 3).astype(np.float64)

def load(renderer, name):
    return pfm(f'{work}/{name}.pfm') if renderer == 'ours' else raw(f'{work}/{name}.raw')

# The references' region means: 4 x 4 regions, the mean of R, G and B.
references = {r: load(r, f'{r}-ref') for r in ('ours', 'cycles')}
worst = 0.0
for i in range(4):
    for j in range(4):
        means = {}
        for r, image in references.items():
            block = image[i * height // 4:(i + 1) * height // 4, j * width // 4:(j + 1) * width // 4]
            means[r] = float(block.mean())
        difference = (means['ours'] - means['cycles']) / max(means['cycles'], 1e-12)
        worst = max(worst, abs(difference))
        print(f'EQUAL NOISE region scene={scene} row={i} column={j} ours={means["ours"]:.6g} '
              f'cycles={means["cycles"]:.6g} difference={difference:+.4f}')
print(f'EQUAL NOISE means scene={scene} max_difference={worst:.4f} within_3_percent={"yes" if worst <= 0.03 else "no"}')

fits = {}
for renderer in ('ours', 'cycles'):
    reference = references[renderer]
    samples, seconds, walls, errors = [], [], [], []
    for run in runs:
        who, n, t, wall = run.split(':')
        if who != renderer:
            continue
        image = load(renderer, f'{renderer}-{n}')
        samples.append(int(n))
        seconds.append(float(t))
        walls.append(float(wall))
        errors.append(float(np.sqrt(np.mean((image - reference) ** 2))))
    s, e, t = np.array(samples, float), np.array(errors), np.array(seconds)
    a = float(np.exp(np.mean(np.log(e) + 0.5 * np.log(s))))  # rmse = a / sqrt(samples)
    k = float(np.dot(s, t) / np.dot(s, s))                    # render seconds = k * samples
    fixed = float(np.mean(np.array(walls) - t))               # start-up, scene build, file writing
    fits[renderer] = (a, k, fixed, list(zip(samples, errors, seconds, walls)))
    for n, err, sec, wall in fits[renderer][3]:
        print(f'EQUAL NOISE run renderer={renderer} samples={n} rmse={err:.6g} render_s={sec:.4g} wall_s={wall:.4g}')

ladder = sorted(n for n, _, _, _ in fits['ours'][3])
point = max(256, ladder[len(ladder) // 2])
target = fits['ours'][0] / np.sqrt(point)
result = {}
for renderer, (a, k, _, _) in fits.items():
    needed = (a / target) ** 2
    result[renderer] = (needed, max(k * needed, 1e-9))
ours_s, cycles_s = result['ours'][1], result['cycles'][1]
per_sample = fits['ours'][1] / fits['cycles'][1]
noise = fits['ours'][0] / fits['cycles'][0]
print(f'EQUAL NOISE scene={scene} ours_s={ours_s:.4g} cycles_s={cycles_s:.4g} ratio={ours_s / cycles_s:.4g} '
      f'per_sample_ratio={per_sample:.4g} noise_ratio={noise:.4g} rmse={target:.6g} '
      f'ours_samples={result["ours"][0]:.4g} cycles_samples={result["cycles"][0]:.4g} '
      f'fixed_ours_s={fits["ours"][2]:.3g} fixed_cycles_s={fits["cycles"][2]:.3g} threads={threads}')
PY
