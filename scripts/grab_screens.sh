#!/usr/bin/env bash
# Grabs every screen of the program, in the light and the dark theme, with a
# demo shop's data, at 1366x768 (offscreen, no display needed), then makes one
# contact sheet per theme. Outside the test run: for looking at the screens.
#   scripts/grab_screens.sh [OUT_DIR]     default: build/grabs
# Builds the tests first (JOBS limits the parallel compile jobs).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-"$root/build/grabs"}
mkdir -p "$out"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "${JOBS:-2}" --target tiravend_tests

# The grabbing test writes <theme>_<screen>.png when TIRAVEND_GRAB_DIR is set;
# it runs whatever other tests do with their own shot folders.
TIRAVEND_GRAB_DIR="$out" QT_QPA_PLATFORM=offscreen \
  "$root/build/tests/tiravend_tests" --gtest_filter='BothThemes/ScreenGrabsTest.*'

if command -v montage >/dev/null; then
  for theme in light dark; do
    shopt -s nullglob
    files=("$out/${theme}_"*.png)
    shopt -u nullglob
    [ ${#files[@]} -eq 0 ] && continue
    montage "${files[@]}" -tile 4x -geometry 683x384+6+6 -title "$theme" -label '%t' \
      "$out/contact_${theme}.png"
  done
fi
echo "Grabs in $out"
