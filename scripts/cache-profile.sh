#!/usr/bin/env bash
# The data cache misses of a path sample, by function and by source line, from valgrind's
# cachegrind (the machine has no hardware counters; cachegrind simulates the caches).
# A render under cachegrind is mostly its scene load (the BVH build, the mip chains, the sky's
# tables), so the scene renders twice, at 1 and at 3 samples, one thread, and the tables are
# the difference of the two runs divided by the path samples of the two extra samples:
#
#   CACHE PROFILE scene=… size=… ll=… samples=… loads=… stores=… d1_read_misses=… ll_read_misses=…
#                 d1_write_misses=… ll_write_misses=…
#   CACHE FUNCTION rank=… d1mr=… llmr=… d1mw=… llmw=… loads=… function=…
#   CACHE LINE rank=… d1mr=… llmr=… d1mw=… llmw=… loads=… line=file:line function=…
#
# all per path sample, the functions and lines ranked by last-level read misses. Cachegrind
# models two levels: the first level data cache (32 KiB, 8-way, as the Zen3 cores here) and a
# last level of CACHE_LL bytes: 524288 (the default, the cores' private L2: its misses are the
# lines a sample takes from the shared L3, where a neighbour streaming memory competes) or
# 33554432 (the L3 as if the render had it alone: its misses are memory lines). Cachegrind does
# not simulate prefetches: a line a kernel prefetched is charged to the load that reads it, so
# the counts are traffic, not stalls. Functions of a library without symbols (Embree) show as
# ???; lines need kernel modules built with -g (CMAKE_CXX_FLAGS=-g in a build folder of their
# own: -g leaves the code as it is). Slow: the interior at its own size takes some minutes.
# A bench, never a test.
#
# usage: scripts/cache-profile.sh [--scene cornell|interior] [build folder] [WxH]
# Environment: CACHE_LL (default 524288), CACHE_TOP (rows of each table, default 12),
# CACHE_CORE (the core the renders run on, default 0).
set -euo pipefail
scene=cornell
if [ "${1:-}" = "--scene" ]; then
  scene=${2:-}
  shift 2
fi
build=${1:-build}
case "$scene" in
  cornell) size=${2:-512x512} writer=cornell_scene project=cornell.pstudio ;;
  interior) size=${2:-480x320} writer=interior_scene project=interior.pstudio ;;
  *) echo "unknown scene '$scene' (cornell or interior)" >&2; exit 2 ;;
esac
ll=${CACHE_LL:-524288}
top=${CACHE_TOP:-12}
core=${CACHE_CORE:-0}
case "$ll" in
  524288) ways=8 ;;
  33554432) ways=16 ;;
  *) echo "CACHE_LL is 524288 or 33554432, not '$ll'" >&2; exit 2 ;;
esac
for program in "$build/bin/halcyte" "$build/bin/$writer"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the tree first" >&2
    exit 1
  fi
done
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (apt-get install valgrind)" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/cache-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT
width=${size%x*} height=${size#*x}
"$build/bin/$writer" "$work/scene" "$width" "$height" 1 6 >/dev/null

# run <samples>: one render under cachegrind, its counts in $work/cg.<samples>.
run() {
  HOME="$work/home" HALCYTE_SAMPLE_PARITY=0 taskset -c "$core" valgrind --tool=cachegrind --cache-sim=yes \
    --I1=32768,8,64 --D1=32768,8,64 --LL="$ll,$ways,64" --cachegrind-out-file="$work/cg.$1" \
    "$build/bin/halcyte" --render "$work/scene/$project" "$work/out.png" "$1" --resolution "$size" \
    --path-depth 8 --emitter-nee >"$work/render.$1.log" 2>&1 || { tail -n 20 "$work/render.$1.log" >&2; exit 1; }
}
run 1
run 3

python3 - "$work/cg.1" "$work/cg.3" "$scene" "$size" "$ll" "$top" <<'PY'
import collections, sys
first, last, scene, size, ll, top = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
width, height = map(int, size.split('x'))
samples = 2 * width * height

def counts(path):
    lines = collections.defaultdict(lambda: [0] * 9)
    events, fl, fn = None, '???', '???'
    for line in open(path):
        if line.startswith('events:'):
            events = line.split()[1:]
        elif line.startswith('fl='):
            fl = line[3:].strip()
        elif line.startswith('fn='):
            fn = line[3:].strip()
        elif line[:1].isdigit():
            v = line.split()
            row = lines[(fl, fn, int(v[0]))]
            for i, c in enumerate(v[1:]):
                row[i] += int(c)
    assert events == 'Ir I1mr ILmr Dr D1mr DLmr Dw D1mw DLmw'.split(), events
    return lines

a, b = counts(first), counts(last)
lines = {k: [x - y for x, y in zip(v, a.get(k, [0] * 9))] for k, v in b.items()}
total = [sum(v[i] for v in lines.values()) / samples for i in range(9)]
print(f'CACHE PROFILE scene={scene} size={size} ll={ll} samples={samples} loads={total[3]:.0f} stores={total[6]:.0f} '
      f'd1_read_misses={total[4]:.2f} ll_read_misses={total[5]:.2f} d1_write_misses={total[7]:.2f} ll_write_misses={total[8]:.2f}')
functions = collections.defaultdict(lambda: [0] * 9)
for (fl, fn, _), v in lines.items():
    row = functions[fn]
    for i in range(9):
        row[i] += v[i]

def fields(v):
    return (f'd1mr={v[4] / samples:.3f} llmr={v[5] / samples:.3f} d1mw={v[7] / samples:.3f} '
            f'llmw={v[8] / samples:.3f} loads={v[3] / samples:.1f}')

for rank, (fn, v) in enumerate(sorted(functions.items(), key=lambda kv: -kv[1][5])[:top], 1):
    print(f'CACHE FUNCTION rank={rank} {fields(v)} function={fn.split("(")[0]}')
for rank, ((fl, fn, ln), v) in enumerate(sorted(lines.items(), key=lambda kv: -kv[1][5])[:top], 1):
    print(f'CACHE LINE rank={rank} {fields(v)} line={fl}:{ln} function={fn.split("(")[0]}')
PY
