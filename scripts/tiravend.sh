#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds, then runs the program or the tests.
#   scripts/tiravend.sh run    build the program alone and start TiraVend
#   scripts/tiravend.sh test   build the tests (with the libraries they test), run every test
#   scripts/tiravend.sh bench  build the benchmarks (build/bench/tiravend_bench)
#   scripts/tiravend.sh build  build the program and the tests
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

packages=(build-essential cmake ninja-build ccache pkg-config qt6-base-dev libqt6opengl6-dev qt6-qpa-plugins
  libgl-dev libxkbcommon-dev qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev qcoro-qt6-dev libzxing-dev
  libsqlite3-dev sqlite3 libgtest-dev libbenchmark-dev nlohmann-json3-dev libcpp-httplib-dev
  qtkeychain-qt6-dev qt6-image-formats-plugins qt6-translations-l10n xvfb xauth poppler-utils fonts-dejavu-core fonts-roboto jq mold)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Objects compiled in another checkout of this project are reused.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Files added since the last build (found by glob) must reach moc too.
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
build_target() { cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "$@"; }

case "$mode" in
  build) build_target all ;;
  bench) build_target tiravend_bench ;;
  test)
    # The benchmarks are compiled here, not run, so a change that breaks them is seen at once.
    build_target tiravend_tests tiravend_bench
    cd "$build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 120
    ;;
  run)
    build_target tiravend
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting TiraVend under xvfb-run (a virtual screen)."
      exec xvfb-run -a "$build/tiravend"
    fi
    exec "$build/tiravend"
    ;;
  *)
    echo "usage: $0 run|test|bench|build" >&2
    exit 2
    ;;
esac
