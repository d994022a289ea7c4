#!/usr/bin/env bash
# Measures what CI costs on the smallest machine it runs on: clones this checkout's committed
# main afresh, builds and runs the whole suite (`make test`) on two cores with JOBS=2 and no
# compiler cache (a fresh machine has none), and prints one line:
#   CI TIME build_s=… tests_s=… total_s=… cores=2 tests=N slowest=<name>:<s>,…
# build_s is `make build` (configure and compile), tests_s the rest of `make test`.
# CI_TIME_CPUS picks the cores (default 0,1; two runs side by side take 0,1 and 2,3);
# CI_TIME_REF the commit or branch to clone (default HEAD); CI_TIME_KEEP=1 keeps the clone and
# its logs, whose folder the last line names.
set -euo pipefail
# The whole script is read before it runs (the braces), so that editing the checkout during a
# run, as a measurement before and after a change invites, cannot change the run.
{
source_tree=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
cpus=${CI_TIME_CPUS:-0,1}
ref=${CI_TIME_REF:-HEAD}
cores=$(taskset -c "$cpus" nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/halcyte-ci-time.XXXXXX")
# Readable by other users, as a clone is: some tests start a studio as another user.
chmod 755 "$work"
if [ "${CI_TIME_KEEP:-0}" != 1 ]; then
  trap 'rm -rf "$work"' EXIT
fi

commit=$(git -C "$source_tree" rev-parse "$ref")
git clone -q --no-local "$source_tree" "$work/halcyte"
cd "$work/halcyte"
git checkout -q "$commit"
# CI lays shared/ beside the clone; the suite reads nothing of it, but keep the layout.
ln -s "$source_tree/../shared" "$work/shared" 2>/dev/null || true

export CCACHE_DISABLE=1
start=$(date +%s)
if ! taskset -c "$cpus" make build JOBS="$cores" >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  echo "ci-time: the build failed; its log is $work/build.log" >&2
  trap - EXIT
  exit 1
fi
built=$(date +%s)
status=0
taskset -c "$cpus" make test JOBS="$cores" >"$work/test.log" 2>&1 || status=$?
end=$(date +%s)

tests=$(sed -n 's/^.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$work/test.log" | head -n 1)
slowest=$(python3 scripts/test-times.py --slowest build/Testing/first-run.xml 2>/dev/null || echo none)
tail -n 16 "$work/test.log"
echo "CI TIME build_s=$((built - start)) tests_s=$((end - built)) total_s=$((end - start)) cores=$cores tests=${tests:-0} slowest=$slowest"
echo "ci-time: commit=${commit:0:10} status=$status logs=$([ "${CI_TIME_KEEP:-0}" = 1 ] && echo "$work" || echo removed)"
exit "$status"
}
