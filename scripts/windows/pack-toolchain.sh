#!/usr/bin/env bash
# Packs a finished toolchain cache into a seed that build-toolchain.sh unpacks into an empty cache:
#   scripts/windows/pack-toolchain.sh <folder>
# writes <folder>/zelvar-windows-toolchain.tar.xz (mingw64/, bin/7za.exe, the components' stamps,
# mingw-w64.cmake, build-times.log; no sources, build trees, apt lists or Wine prefix),
# <folder>/SHA256SUMS and <folder>/README.md. Paths inside are relative to the cache; text files
# that name the cache are written as naming the default one, /root/.cache/zelvar-windows, where
# sessions and CI run (build-toolchain.sh rewrites them when it unpacks elsewhere).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}
SEED_CACHE=/root/.cache/zelvar-windows
[ $# -eq 1 ] || { echo "usage: $0 <folder>" >&2; exit 2; }
OUT=$1

# Only a cache whose every component is current is packed.
if ! state=$(ZELVAR_WINDOWS_SEED=/nonexistent bash "$HERE/build-toolchain.sh" --status); then
  echo "not packed: the cache $CACHE is not finished:" >&2
  printf '%s\n' "$state" | grep -v '^\[' >&2
  exit 1
fi

mkdir -p "$OUT"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$stage/stamps"
cp -a "$CACHE/mingw64" "$stage/"
cp -a "$CACHE/bin/7za.exe" "$stage/bin/"
for c in nghttp2 curl libxml2 7zip qtbase qtdeclarative; do cp -a "$CACHE/stamps/$c.done" "$stage/stamps/"; done
cp -a "$CACHE/mingw-w64.cmake" "$stage/"
[ ! -f "$CACHE/build-times.log" ] || cp -a "$CACHE/build-times.log" "$stage/"
cache_abs=$(cd "$CACHE" && pwd)
if [ "$cache_abs" != "$SEED_CACHE" ]; then
  grep -rlIZ --fixed-strings "$cache_abs" "$stage" | while IFS= read -r -d '' f; do
    sed -i "s|$cache_abs|$SEED_CACHE|g" "$f"
  done
fi
tarball=zelvar-windows-toolchain.tar.xz
(cd "$stage" && tar --owner=0 --group=0 --sort=name -cf - -- *) \
  | xz -T2 -9 > "$OUT/$tarball.new"
mv "$OUT/$tarball.new" "$OUT/$tarball"
(cd "$OUT" && sha256sum "$tarball" > SHA256SUMS)

commit=$(git -C "$HERE" log -1 --format=%h -- build-toolchain.sh 2>/dev/null || echo unknown)
recipes=$(grep -h '^RECIPE_' "$stage"/stamps/*.done | paste -sd' ' || true)
cat > "$OUT/README.md" <<README
# Windows toolchain seed

\`$tarball\` is a seed of the cache that \`scripts/windows/build-toolchain.sh\` builds (default
\`~/.cache/zelvar-windows\` of root): unpacked there, the script finds its components done and only
writes \`toolchain.env\`, so the Windows program can be cross-built and tested under Wine without
the hours of building.

Contents, paths relative to the cache folder: \`mingw64/\` (Qt 6.4.2 qtbase + qtdeclarative and
libcurl with Schannel and HTTP/2 through a static nghttp2, a static libxml2, built for
x86_64-w64-mingw32), \`bin/7za.exe\`, the \`stamps/*.done\` of the
built components (nghttp2, curl, libxml2, 7zip, qtbase, qtdeclarative), \`mingw-w64.cmake\`, \`build-times.log\`.
Not included: sources (the script fetches them in seconds when a component has to be built),
build trees, apt lists, Wine prefix.

Made by \`scripts/windows/pack-toolchain.sh\` from a finished cache; \`build-toolchain.sh\` last
changed at project commit $commit. Recipes in the stamps: ${recipes:-none written (recipe 1 of every component)}.
Check it with \`sha256sum -c SHA256SUMS\` in this folder.
README
echo "seed written to $OUT: $(du -h "$OUT/$tarball" | cut -f1)"
