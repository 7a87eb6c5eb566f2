#!/usr/bin/env bash
# Cross-builds the install pipeline alone with its console runner (Qt Core, libcurl, 7za.exe)
# into build-windows/pipeline/, for the Wine test of a whole install without the screen.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}"
# shellcheck disable=SC1091
. "$cache/toolchain.env"
if [ ! -f build-windows/pipeline/build.ninja ]; then
  cmake -G Ninja -S . -B build-windows/pipeline -DCMAKE_BUILD_TYPE=Release -DZELVAR_PIPELINE_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$ZELVAR_WINDOWS_QT_TOOLCHAIN" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_PREFIX_PATH="$ZELVAR_WINDOWS_PREFIX" -DZELVAR_7ZIP="$ZELVAR_WINDOWS_7ZA" >/dev/null
fi
cmake --build build-windows/pipeline -- -j"$(nproc)"
