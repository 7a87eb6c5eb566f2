#!/usr/bin/env bash
# Renders every card and banner layout in a real X window (Xvfb) to PNG files.
#   bash scripts/screenshots.sh [folder]    (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/screenshots}")"
mkdir -p "$out"
cmake --build build >/dev/null
for test in test_screen test_install_run; do
  ZELVAR_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "build/tests/$test" >/dev/null
done
ls "$out"
