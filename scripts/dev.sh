#!/usr/bin/env bash
# Set-up, build and start of the installer, its tests and its benchmarks on Debian 12.
#   run    start the installer against a local demo share (no network needed); `run <form>`
#          serves the share page in one of the host's forms (scripts/share_server.py lists them)
#   real   start the installer against its real share page
#   test   build and run every test, then again under the sanitizers, and the fuzz targets
#   bench  build and run the benchmarks
#   windows  build the Windows toolchain when missing, cross-build and package the installer,
#            run the Windows tests under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-declarative-dev qml6-module-qtquick qml6-module-qtqml
  qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qt6-qpa-plugins libgl-dev libcurl4-openssl-dev libxml2-dev 7zip
  fonts-noto-core fonts-noto-color-emoji python3 ccache)
RUN_PACKAGES=(xvfb xauth libgl1-mesa-dri openssl)
# The tests include the Windows ones: the programs cross-built with mingw-w64 and run under Wine on a
# virtual display.
TEST_PACKAGES=(openssl nginx g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 wine qt6-shadertools-dev dpkg-dev xz-utils xvfb xauth xdotool xclip imagemagick nsis osslsigncode
  dbus at-spi2-core gir1.2-atspi-2.0 python3-gi patch)
# The sanitizer and fuzzing runs of the tests: clang 16 with libFuzzer for the fuzz targets.
CHECK_PACKAGES=(clang-16 libfuzzer-16-dev libclang-rt-16-dev)
BENCH_PACKAGES=(curl nginx openssl aria2 xvfb xauth)
WINDOWS_CACHE="${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}"
# ccache (CMakeLists.txt uses it where installed): paths under the checkout count as relative, so
# a clean clone elsewhere on this machine finds what an earlier build compiled; a test's
# precompiled headers may be taken from it too.
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"

# Prints how long each step of a command took, for the record of a CI run.
step_started=$SECONDS
step_done() {
  echo "[dev.sh] $1: $((SECONDS - step_started)) s"
  step_started=$SECONDS
}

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

# Configures (CMakePresets.json) and builds one preset, quietly unless it fails; extra arguments
# go to the build (targets).
build() {
  local preset=${1:-release} log
  shift || true
  log=$(mktemp)
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j"$(nproc)" "$@"; } >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}

# The sanitizer and fuzzing trees, built one after the other at a lower priority: they run while
# the release tests run, which mostly wait on servers, Wine and displays, and take the CPU those
# leave. Each step's time goes to the log with the rest of its output.
sanitizer_builds() {
  local started=$SECONDS preset
  for preset in asan-ubsan tsan fuzz; do
    build "$preset" # tsan: only the tests labelled "tsan" (tests/CMakeLists.txt)
    echo "[dev.sh] build ($preset, beside the release tests): $((SECONDS - started)) s"
    started=$SECONDS
  done
}

# The tests again under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer, side by side (each mostly waits), then each fuzz target for a short time from
# its corpus, which takes both cores: a finding fails the run with the sanitizer's report.
sanitizer_tests() {
  local tsan_log tsan_pid tsan_status=0
  tsan_log=$(mktemp)
  ctest --preset tsan >"$tsan_log" 2>&1 &
  tsan_pid=$!
  ctest --preset asan-ubsan || { wait "$tsan_pid" || true; cat "$tsan_log"; exit 1; }
  step_done "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  wait "$tsan_pid" || tsan_status=$?
  cat "$tsan_log"
  rm -f "$tsan_log"
  [ "$tsan_status" -eq 0 ] || exit 1
  step_done "download, run and network tests under ThreadSanitizer (beside the previous step)"
  ctest --preset fuzz
  step_done "fuzz targets, ${ZELVAR_FUZZ_SECONDS:-20} s each"
}

# Cross-builds the Windows programs with the toolchain in the cache (unpacked from the shared seed
# when the cache is empty), so that the tests run them under Wine. The components that build in
# minutes (nghttp2, libcurl, libxml2, 7-Zip) are built here when the seed's copy is not current;
# Qt comes from the seed only: one line says what is missing, and the other tests run.
QUICK_COMPONENTS=(nghttp2 curl libxml2 7zip)
windows_programs() {
  local status rc=0 lines not_current quick=() component
  status=$(bash scripts/windows/build-toolchain.sh --status 2>&1) || rc=$?
  printf '%s\n' "$status" | grep '^\[' || true # the seed's lines
  lines=$(printf '%s\n' "$status" | grep -v '^\[' || true)
  step_done "Windows toolchain (seed)"
  for component in "${QUICK_COMPONENTS[@]}"; do
    grep -q "^$component:" <<<"$lines" && quick+=("$component")
  done
  if [ ${#quick[@]} -gt 0 ]; then
    local log=$WINDOWS_CACHE/dev-build.log
    mkdir -p "$WINDOWS_CACHE"
    echo "Windows toolchain: building ${quick[*]} (not current in the cache)"
    if ! bash scripts/windows/build-toolchain.sh "${quick[@]}" summary >"$log" 2>&1; then
      tail -n 30 "$log"
      echo "Windows toolchain: building ${quick[*]} failed (the whole log: $log)"
    fi
    step_done "Windows toolchain: ${quick[*]} built"
    rc=0
    status=$(bash scripts/windows/build-toolchain.sh --status 2>&1) || rc=$?
    lines=$(printf '%s\n' "$status" | grep -v '^\[' || true)
  fi
  not_current=$(printf '%s\n' "$lines" | paste -sd';' | sed 's/;/; /g')
  if [ $rc -eq 0 ]; then
    bash scripts/windows/build-program.sh all >/dev/null
    echo "Windows: the programs are cross-built; the tests run them under Wine."
  elif [ $rc -eq 3 ] && ! grep -qE '^(nghttp2|curl|libxml2|7zip|qtbase):' <<<"$lines"; then
    bash scripts/windows/build-program.sh pipeline >/dev/null
    echo "Windows: only the pipeline is cross-built and tested (Qt Quick not current: $not_current; scripts/windows/build-toolchain.sh builds it)."
  else
    echo "Windows programs: not built, the toolchain in $WINDOWS_CACHE is not current ($not_current; scripts/windows/build-toolchain.sh builds it in one to three hours)."
  fi
}

case "${1:-}" in
  run|real)
    install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
    build
    exec python3 scripts/start_installer.py "$@"
    ;;
  test)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CHECK_PACKAGES[@]}"
    step_done "packages"
    windows_programs
    step_done "Windows programs cross-built"
    build
    step_done "build"
    builds_log=$(mktemp)
    nice -n 10 bash scripts/dev.sh sanitizer-builds >"$builds_log" 2>&1 &
    builds_pid=$!
    release_status=0
    ctest --preset release || release_status=$?
    step_done "tests"
    builds_status=0
    wait "$builds_pid" || builds_status=$?
    cat "$builds_log"
    rm -f "$builds_log"
    step_done "the sanitizer builds' end, after the tests"
    [ "$release_status" -eq 0 ] && [ "$builds_status" -eq 0 ] || exit 1
    sanitizer_tests
    ;;
  sanitizer-builds) # the test command's sanitizer builds, alone
    sanitizer_builds
    ;;
  windows)
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    # A working session builds what the seed lacks (hours, in the background is best).
    bash scripts/windows/build-toolchain.sh --status >/dev/null || bash scripts/windows/build-toolchain.sh
    windows_programs
    build
    ctest --preset release -R '^windows_'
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
