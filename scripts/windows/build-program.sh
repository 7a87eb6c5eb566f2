#!/usr/bin/env bash
# Cross-builds the Windows programs with the toolchain of build-toolchain.sh, through the presets
# of CMakePresets.json (warnings are errors there as in every build).
#   build-program.sh installer  the installer (preset windows, build-windows/build/) with the
#                               pipeline's console runner, the removal program and the Wine tests'
#                               programs; then the installer put with everything it loads and their
#                               licences into build-windows/zelvar-installer/ (zipped beside it),
#                               and the one file players download: build-windows/Zelvar Installer.exe
#   build-program.sh pipeline   the install pipeline alone with its console runner (preset
#                               windows-pipeline, in build-windows/build/), where Qt Quick is not built
#   build-program.sh all        the installer (its build holds the pipeline's runner too)
set -euo pipefail
cd "$(dirname "$0")/../.."
cache="${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}"
# shellcheck disable=SC1091
. "$cache/toolchain.env"

# configure_and_build <preset>
configure_and_build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$(nproc)"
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
  configure_and_build windows-pipeline
}

build_installer() {
  [ -n "${ZELVAR_SIGN_PFX:-}" ] ||
    echo "The Windows programs are not signed: no certificate (ZELVAR_SIGN_PFX; see scripts/windows/README.md)." >&2
  embedded_7zip
  configure_and_build windows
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
  all) build_installer ;;
  *) echo "usage: $0 pipeline|installer|all" >&2; exit 2 ;;
esac
