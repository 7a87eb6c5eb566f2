#!/usr/bin/env bash
# Cross-builds the installer for Windows with the toolchain of build-toolchain.sh, then puts it
# with everything it loads into build-windows/zelvar-installer/ and zips that folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}"
# shellcheck disable=SC1091
. "$cache/toolchain.env"
if [ ! -f build-windows/build/build.ninja ]; then
  cmake -G Ninja -S . -B build-windows/build -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ZELVAR_WINDOWS_QT_TOOLCHAIN" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_PREFIX_PATH="$ZELVAR_WINDOWS_PREFIX" -DZELVAR_7ZIP="$ZELVAR_WINDOWS_7ZA" >/dev/null
fi
cmake --build build-windows/build -- -j"$(nproc)"
python3 scripts/windows/deploy.py build-windows/build/zelvar-installer.exe build-windows/zelvar-installer \
  build-windows/zelvar-installer.zip
