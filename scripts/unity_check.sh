#!/usr/bin/env bash
# Checks that every source folder compiles as one unity batch, whatever the batch size: the
# regular build only meets two same-named file-local helpers once they fall in one batch,
# which a file added later can cause. Syntax only, in build-check/.
#   scripts/unity_check.sh [REGEX]   only the folders whose batch name matches, e.g. 'src_core_db'
# JOBS sets the parallel checks (default: every core). Exits 1 when a folder has errors.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
regex=${1:-.}
jobs=${JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build-check" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIRAVEND_UNITY=ON -DTIRAVEND_UNITY_BATCH=100000 >/dev/null || exit 2

# One line per batch: its folder, then the compile command turned into a syntax check.
python3 - "$root/build-check/compile_commands.json" "$regex" <<'PY' >"$root/build-check/unity_checks.txt"
import json, re, shlex, sys
wanted = re.compile(sys.argv[2])
for entry in json.load(open(sys.argv[1])):
    name = entry['file'].rsplit('/', 1)[-1]
    if '/unity/' in entry['file'] and wanted.search(name):
        command = re.sub(r' -o \S+ -c ', ' -fsyntax-only ', entry['command'])
        print('cd ' + shlex.quote(entry['directory']) + ' && ' + command)
PY
echo "Checking $(wc -l <"$root/build-check/unity_checks.txt") folder batch(es)"
xargs -P "$jobs" -d '\n' -I{} bash -c '{} 2>&1 | grep -E "error" | head -20' \
  <"$root/build-check/unity_checks.txt" >"$root/build-check/unity_errors.txt"
if [ -s "$root/build-check/unity_errors.txt" ]; then
  cat "$root/build-check/unity_errors.txt"
  exit 1
fi
echo "Every folder compiles as one batch."
