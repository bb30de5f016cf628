#!/usr/bin/env bash
# Cold build cost: in a fresh build folder with the compiler cache off, compiles the program,
# then the tests, then the benchmarks, and prints the wall and CPU time (user + sys) of each
# step and of the whole. Run it on an idle machine; the load average is printed beside.
#   scripts/build_cost.sh [source folder] [build folder]
# JOBS sets the parallel jobs (default: every core); CMAKE_ARGS adds configure options, e.g.
# CMAKE_ARGS=-DTIRAVEND_UNITY_BATCH=32. The slowest build steps are listed last.
set -euo pipefail

src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
build=${2:-$(mktemp -d /tmp/tiravend-cost.XXXXXX)}
jobs=${JOBS:-$(nproc)}
export CCACHE_DISABLE=1

rm -rf "$build"
# shellcheck disable=SC2086 # CMAKE_ARGS holds several words on purpose
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null

total_wall=0
total_cpu=0
TIMEFORMAT='%R %U %S'
step() {
  local name=$1; shift
  local times wall cpu
  times=$( { time cmake --build "$build" -j "$jobs" "$@" >"$build/$name.log" 2>&1; } 2>&1 | tail -1)
  read -r wall cpu <<<"$(awk '{ print $1, $2 + $3 }' <<<"$times")"
  printf '%-10s wall %7.1f s   cpu %8.1f s   load %s\n' "$name" "$wall" "$cpu" "$(cut -d' ' -f1-3 /proc/loadavg)"
  total_wall=$(awk -v a="$total_wall" -v b="$wall" 'BEGIN { print a + b }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')
}

echo "Source: $src   jobs: $jobs   load before: $(cut -d' ' -f1-3 /proc/loadavg)"
step program --target tiravend
step tests --target tiravend_tests
# Older trees build the benchmarks with "all"; naming both covers them and today's.
step rest --target all tiravend_bench
printf '%-10s wall %7.1f s   cpu %8.1f s\n' "all" "$total_wall" "$total_cpu"

echo "Slowest steps (s):"
awk 'NR > 1 { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$build/.ninja_log" | sort -rn | head -10
