#!/usr/bin/env bash
# Cross-builds the Windows programs with the toolchain of build-toolchain.sh.
#   build-program.sh pipeline   the install pipeline alone with its console runner, into
#                               build-windows/pipeline/ (the Wine test of an install without the screen)
#   build-program.sh installer  the installer, put with everything it loads and their licences
#                               into build-windows/zelvar-installer/ (zipped beside it), and the
#                               one file players download: build-windows/Zelvar Installer.exe
#   build-program.sh all        both
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}"
# shellcheck disable=SC1091
. "$cache/toolchain.env"

# configure_and_build <build folder> [cmake option...]
configure_and_build() {
  local folder=$1
  shift
  # Configured again when the 7-Zip to embed is another file.
  if [ ! -f "$folder/build.ninja" ] || ! grep -qxF "ZELVAR_7ZIP:FILEPATH=$sevenzip" "$folder/CMakeCache.txt"; then
    cmake -G Ninja -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$ZELVAR_WINDOWS_QT_TOOLCHAIN" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_PREFIX_PATH="$ZELVAR_WINDOWS_PREFIX" -DZELVAR_7ZIP="$sevenzip" "$@" >/dev/null
  fi
  cmake --build "$folder" -- -j"$(nproc)"
}

# 7-Zip goes inside the program: a copy, signed before it is embedded when the build signs
# (ZELVAR_SIGN_PFX, see sign.sh), made again when the toolchain's or the signing changes.
sevenzip="$PWD/build-windows/embedded/7za.exe"
embedded_7zip() {
  local stamp="build-windows/embedded/signed-with" signing="${ZELVAR_SIGN_PFX:-none}"
  mkdir -p build-windows/embedded
  if [ ! -f "$sevenzip" ] || [ "$ZELVAR_WINDOWS_7ZA" -nt "$sevenzip" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$signing" ]; then
    cp "$ZELVAR_WINDOWS_7ZA" "$sevenzip.new"
    bash scripts/windows/sign.sh "$sevenzip.new" >/dev/null
    mv "$sevenzip.new" "$sevenzip"
    printf '%s\n' "$signing" > "$stamp"
  fi
}

build_pipeline() {
  embedded_7zip
  configure_and_build build-windows/pipeline -DZELVAR_PIPELINE_ONLY=ON
}

build_installer() {
  [ -n "${ZELVAR_SIGN_PFX:-}" ] ||
    echo "The Windows programs are not signed: no certificate (ZELVAR_SIGN_PFX; see scripts/windows/README.md)." >&2
  embedded_7zip
  configure_and_build build-windows/build
  python3 scripts/windows/deploy.py build-windows/build/zelvar-installer.exe build-windows/zelvar-installer \
    build-windows/zelvar-installer.zip
  # The one file players download; the program's version is the one of its resources.
  local version
  version=$(sed -n 's/.*"ProductVersion", "\([0-9]*\.[0-9]*\.[0-9]*\)\.0".*/\1/p' app/windows/zelvar.rc)
  python3 scripts/windows/one_file.py build-windows/zelvar-installer "build-windows/Zelvar Installer.exe" \
    "$version" assets/zelvar.ico
}

case "${1:-}" in
  pipeline) build_pipeline ;;
  installer) build_installer ;;
  all) build_pipeline; build_installer ;;
  *) echo "usage: $0 pipeline|installer|all" >&2; exit 2 ;;
esac
