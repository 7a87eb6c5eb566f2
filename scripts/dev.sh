#!/usr/bin/env bash
# Set-up, build and start of the installer, its tests and its benchmarks on Debian 12.
#   run    start the installer against a local demo share (no network needed)
#   real   start the installer against its real share page
#   test   build and run every test
#   bench  build and run the benchmarks
#   windows  build the Windows toolchain when missing, cross-build and package the installer,
#            run the Windows tests under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtqml
  qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qt6-qpa-plugins libgl-dev libcurl4-openssl-dev 7zip
  fonts-noto-core fonts-noto-color-emoji python3)
RUN_PACKAGES=(xvfb xauth libgl1-mesa-dri openssl)
TEST_PACKAGES=(openssl g++-mingw-w64-x86-64-posix wine64 wine nginx)
BENCH_PACKAGES=(curl nginx openssl xvfb xauth)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine
  qt6-shadertools-dev dpkg-dev xz-utils xvfb xauth xdotool xclip imagemagick openssl)
WINDOWS_DESKTOP_PACKAGES=(xvfb xauth xdotool xclip imagemagick)
WINDOWS_CACHE="${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}"

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build() {
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  local log
  log=$(mktemp)
  if ! cmake --build build -- -j"$(nproc)" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

case "${1:-}" in
  run|real)
    install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
    build
    exec python3 scripts/start_installer.py "$1"
    ;;
  test)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # The Windows program, where it was built, is driven on a virtual display.
    [ ! -f build-windows/zelvar-installer/zelvar-installer.exe ] || install_missing "${WINDOWS_DESKTOP_PACKAGES[@]}"
    build
    cd build && ctest --output-on-failure -j"$(nproc)"
    ;;
  windows)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    [ -f "$WINDOWS_CACHE/stamps/qtdeclarative.done" ] || bash scripts/windows/build-toolchain.sh
    bash scripts/windows/build-pipeline.sh
    bash scripts/windows/build-installer.sh
    build
    cmake build >/dev/null # picks up the Windows programs' tests
    build
    cd build && ctest --output-on-failure -R '^windows_'
    ;;
  bench)
    install_missing "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    build
    exec python3 bench/run_benchmarks.py "${@:2}"
    ;;
  *)
    echo "usage: $0 run|real|test|bench|windows" >&2
    exit 2
    ;;
esac
