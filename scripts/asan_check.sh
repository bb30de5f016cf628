#!/usr/bin/env bash
# Builds the tests under AddressSanitizer in their own folder (build-asan) and runs those
# that close an object while its work is in flight, so that a write into a freed screen or
# service is reported instead of passing unseen. Outside the test command: a first build
# compiles the whole program again with the sanitiser (about as long as a cold build).
#   scripts/asan_check.sh [CTEST_REGEX]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"
regex=${1:-'PosPageLifetimeTest|ConfirmDialogTest|DeeplyNested'}

export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIRAVEND_ASAN=ON >/dev/null
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target tiravend_tests
cd "$build"
# Qt keeps process-wide objects to the end: leaks are not what this run looks for.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 QT_QPA_PLATFORM=offscreen \
  ctest --output-on-failure --timeout 300 -R "$regex"
