#!/usr/bin/env bash
# Build, from sources, the Windows (x86_64-w64-mingw32) toolchain used to
# cross-compile the installer: Qt 6.4.2 (qtbase + qtdeclarative), libcurl
# (Schannel, HTTP/2 through a static nghttp2), libxml2's HTML parser (static) and
# 7za.exe, all with Debian 12's mingw-w64 POSIX-thread compilers.
#
# Usage:
#   scripts/windows/build-toolchain.sh [COMPONENT...]
#
#   COMPONENT is any of: host-packages sources nghttp2 curl libxml2 7zip qtbase
#   qtdeclarative summary (default: all, in that order). A component whose Debian
#   source is not unpacked yet fetches it itself, so that a cache unpacked from the seed
#   rebuilds one changed component without the others' sources. Everything goes to
#   ${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}; nothing is written
#   to the source tree.
#
# Resumable and safe to run twice: every finished component leaves
# <cache>/stamps/<component>.done and is skipped on the next run (delete the
# stamp to redo it); unfinished builds resume in their ninja/make build
# directories. A lock per component keeps two runs from building the same
# component at once (the second run reports it as failed and goes on).
#
# A failing component does not stop the others that do not depend on it; the
# script exits non-zero at the end if anything failed.
#
# Seed: when the cache holds no finished component and a seed exists
# (../shared/windows-toolchain next to the checkout, or ZELVAR_WINDOWS_SEED), the seed is
# checked against its SHA256SUMS and unpacked into the cache first; its stamps then say
# what is done and only the rest is built.
#
# Recipes: each component's stamp records the recipe number it was built with
# (RECIPE_<component> below; a stamp without one counts as recipe 1). A stamp whose
# recipe differs from the script's counts as missing, so changing how a component is
# built (and raising its number) rebuilds exactly that component.
#
#   scripts/windows/build-toolchain.sh --status     unpack the seed if it applies, write
#       toolchain.env, print one line per component that is missing or stale; builds
#       nothing; exit 0 when every component is current, 3 otherwise.
#
# Environment:
#   ZELVAR_WINDOWS_CACHE  cache directory (default ~/.cache/zelvar-windows)
#   ZELVAR_WINDOWS_SEED   folder of the seed (default ../shared/windows-toolchain)
#   ZELVAR_WINDOWS_JOBS   parallel jobs (default 2, the cap for a shared box)
#   ZELVAR_WINDOWS_NICE   nice level for compiles (default 19)
#
# The first full run takes one to three hours; run it in the background:
#   mkdir -p ~/.cache/zelvar-windows
#   nohup scripts/windows/build-toolchain.sh > ~/.cache/zelvar-windows/build.log 2>&1 &
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE=${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}
JOBS=${ZELVAR_WINDOWS_JOBS:-2}
NICE=${ZELVAR_WINDOWS_NICE:-19}

TRIPLE=x86_64-w64-mingw32
PREFIX=$CACHE/mingw64            # Qt + libcurl (CMAKE_PREFIX_PATH for consumers)
BINDIR=$CACHE/bin                # 7za.exe
SRCDIR=$CACHE/src
BUILDDIR=$CACHE/build
STAMPS=$CACHE/stamps
APTDIR=$CACHE/apt
TOOLCHAIN=$CACHE/mingw-w64.cmake # copy of scripts/windows/mingw-w64.cmake
TIMES=$CACHE/build-times.log
VENDOR=${ZELVAR_VENDOR_SRC:-$(cd "$HERE/../.." && pwd)/../shared/vendor-src}
[ -d "$VENDOR" ] || VENDOR=/work/shared/vendor-src
SEED=${ZELVAR_WINDOWS_SEED:-$(cd "$HERE/../.." && pwd)/../shared/windows-toolchain}
SEED_TARBALL=zelvar-windows-toolchain.tar.xz
# The cache path the shared seed is made at; text files in it that name it are rewritten on
# unpacking into another cache.
SEED_CACHE=/root/.cache/zelvar-windows

# How each component is built, as a number: raise it with any change to the component's
# recipe (options, patches, sources), and its next run rebuilds it.
RECIPE_sources=1
RECIPE_nghttp2=1
# 2: HTTP/2 through nghttp2, with ALPN (patches/curl-7.88.1-schannel-alpn.patch).
RECIPE_curl=2
RECIPE_libxml2=1
RECIPE_7zip=1
RECIPE_qtbase=1
# (qtdeclarative's patch moved from inline Python to patches/: the same tree, the same recipe.)
RECIPE_qtdeclarative=1

QT_VERSION=6.4.2
QTDECL_TARBALL=qtdeclarative-everywhere-src-$QT_VERSION.tar.xz

HOST_PACKAGES=(
    cmake ninja-build make perl python3 dpkg-dev xz-utils patch
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    qt6-base-dev qt6-base-dev-tools
    qt6-declarative-dev qt6-declarative-dev-tools
    qt6-shadertools-dev
    wine wine64
)

ALL_COMPONENTS=(host-packages sources nghttp2 curl libxml2 7zip qtbase qtdeclarative summary)
# What a complete cache holds (sources are needed only to build).
BUILT_COMPONENTS=(nghttp2 curl libxml2 7zip qtbase qtdeclarative)

log() { printf '[%(%F %T)T] %s\n' -1 "$*"; }
die() { log "ERROR: $*"; exit 1; }

# Compiles run niced so that foreground work on the machine stays responsive.
nicely() { nice -n "$NICE" "$@"; }

mkdir -p "$CACHE" "$SRCDIR" "$BUILDDIR" "$STAMPS" "$PREFIX" "$BINDIR"

mkdir -p "$CACHE/locks"

# ---------------------------------------------------------------------------
# stamps and recipes
# ---------------------------------------------------------------------------
recipe_of() { local v="RECIPE_${1//-/_}"; echo "${!v:-1}"; }

# The recipe a stamp records; a stamp without a recipe line is recipe 1.
stamp_recipe() {
    local r
    r=$(sed -n "s/^RECIPE_${1//-/_}=\([0-9][0-9]*\)\$/\1/p" "$STAMPS/$1.done" | tail -n1)
    echo "${r:-1}"
}

# Done and built with the script's recipe.
is_current() {
    [ -f "$STAMPS/$1.done" ] && [ "$(stamp_recipe "$1")" = "$(recipe_of "$1")" ]
}

# One line for a component that is not current: "missing" or "stale (recipe A, script B)".
component_state() {
    if [ ! -f "$STAMPS/$1.done" ]; then
        echo "missing"
    elif ! is_current "$1"; then
        echo "stale (built with recipe $(stamp_recipe "$1"), the script's is $(recipe_of "$1"))"
    fi
}

# ---------------------------------------------------------------------------
# seed: a packed cache (mingw64/, bin/7za.exe, stamps, toolchain file)
# ---------------------------------------------------------------------------
unpack_seed() {
    local c
    for c in curl 7zip qtbase qtdeclarative; do
        [ -f "$STAMPS/$c.done" ] && return 0   # the cache has its own builds: keep them
    done
    [ -f "$SEED/$SEED_TARBALL" ] || return 0
    # One unpacking at a time (a status query and a build may start together): the second waits,
    # then finds the stamps.
    exec 8>"$CACHE/locks/seed.lock"
    flock -w 600 8 || die "seed: another run holds $CACHE/locks/seed.lock"
    for c in curl 7zip qtbase qtdeclarative; do
        if [ -f "$STAMPS/$c.done" ]; then
            exec 8>&-
            return 0
        fi
    done
    if ! ( cd "$SEED" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1 ); then
        log "seed: $SEED/$SEED_TARBALL does not match its SHA256SUMS: ignored"
        exec 8>&-
        return 0
    fi
    log "seed: unpacking $SEED/$SEED_TARBALL into $CACHE"
    local tmp
    tmp=$(mktemp -d "$CACHE/seed.XXXXXX")
    if ! tar -xJf "$SEED/$SEED_TARBALL" -C "$tmp" --no-same-owner; then
        rm -rf "$tmp"
        log "seed: could not be unpacked: ignored"
        exec 8>&-
        return 0
    fi
    if [ "$CACHE" != "$SEED_CACHE" ]; then
        # Installed text files (CMake, qmake, pkg-config, toolchain files) name the cache the seed
        # was made in; the DLLs name it only in assertion texts.
        local cache_abs
        cache_abs=$(cd "$CACHE" && pwd)
        grep -rlIZ --fixed-strings "$SEED_CACHE" "$tmp" | while IFS= read -r -d '' f; do
            sed -i "s|$SEED_CACHE|$cache_abs|g" "$f"
        done
        log "seed: paths rewritten from $SEED_CACHE to $cache_abs"
    fi
    # The stamps go last, so that an interrupted unpacking leaves nothing marked done.
    local d
    for d in "$tmp"/*; do
        [ "$(basename "$d")" = stamps ] && continue
        rm -rf "${CACHE:?}/$(basename "$d")"
        mv "$d" "$CACHE/"
    done
    mkdir -p "$STAMPS"
    cp "$tmp"/stamps/*.done "$STAMPS/" 2>/dev/null || true
    rm -rf "$tmp"
    local states="" s
    for c in "${BUILT_COMPONENTS[@]}"; do
        s=$(component_state "$c")
        [ -z "$s" ] || states+=" $c: $s;"
    done
    log "seed: unpacked${states:+; not current:$states}"
    exec 8>&-
}

# ---------------------------------------------------------------------------
# host packages
# ---------------------------------------------------------------------------
is_installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = installed ]
}

build_host_packages() {
    local missing=() p
    for p in "${HOST_PACKAGES[@]}"; do
        is_installed "$p" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        log "host packages: all present"
        return 0
    fi
    log "host packages: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# ---------------------------------------------------------------------------
# sources: Debian source packages through a private apt configuration
# ---------------------------------------------------------------------------

# Print deb822 stanzas with a deb-src entry for every Debian bookworm mirror
# configured for binary packages in /etc/apt (deb822 .sources files and
# one-line sources.list entries).
debian_src_entries() {
    local f files=()
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    awk '
        function flush() {
            if (types ~ /(^| )deb( |$)/ && uris != "" && suites ~ /bookworm/ && uris ~ /debian/) {
                print "Types: deb-src"
                print "URIs: " uris
                print "Suites: " suites
                print "Components: main"
                if (signed != "") print "Signed-By: " signed
                print ""
            }
            types = uris = suites = signed = ""
        }
        FNR == 1 { flush() }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^#/) next
            key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
            if (key == "Types") types = $0
            else if (key == "URIs") uris = $0
            else if (key == "Suites") suites = $0
            else if (key == "Signed-By") signed = $0
            else if (key == "Enabled" && $0 ~ /no/) types = ""
            next
        }
        FILENAME !~ /\.sources$/ && $1 == "deb" {
            flush()
            i = 2
            opts = ""
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ }; opts = opts " " $i; i++ }
            if ($(i) ~ /debian/ && $(i+1) ~ /bookworm/) {
                types = "deb"; uris = $(i); suites = $(i+1)
                if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
                flush()
            }
            next
        }
        END { flush() }
    ' "${files[@]}"
}

APT_OPTS=()
APT_READY=
setup_private_apt() {
    [ -z "$APT_READY" ] || return 0
    mkdir -p "$APTDIR/sources.list.d" "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial"
    local entries
    entries=$(debian_src_entries)
    [ -n "$entries" ] || die "no Debian bookworm mirror found in /etc/apt"
    printf '# Written by build-toolchain.sh from the mirrors in /etc/apt\n%s\n' "$entries" \
        > "$APTDIR/sources.list.d/bookworm-src.sources"
    APT_OPTS=(
        -o Dir::Etc::sourcelist=/dev/null
        -o Dir::Etc::sourceparts="$APTDIR/sources.list.d"
        -o Dir::State::Lists="$APTDIR/lists"
        -o Dir::Cache="$APTDIR/cache"
        -o APT::Sandbox::User=root
    )
    APT_READY=1
}

# The Debian source of one component, fetched on its own when the sources step has not
# unpacked it (a cache from the seed has no sources).
need_debian_source() {
    [ -f "$3/.unpacked" ] && return 0
    setup_private_apt
    if [ ! -f "$APTDIR/.updated" ]; then
        log "apt: updating private lists in $APTDIR"
        apt-get "${APT_OPTS[@]}" update
        touch "$APTDIR/.updated"
    fi
    fetch_debian_source "$@"
}

# fetch_debian_source PACKAGE EXPECTED-UPSTREAM-VERSION-GLOB DEST
fetch_debian_source() {
    local pkg=$1 want=$2 dest=$3 dl=$SRCDIR/debian/$1
    if [ -f "$dest/.unpacked" ]; then
        log "source $pkg: already unpacked in $dest"
        return 0
    fi
    mkdir -p "$dl"
    ( cd "$dl" && apt-get "${APT_OPTS[@]}" source --download-only "$pkg" )
    local dsc
    # shellcheck disable=SC2012
    dsc=$(ls -t "$dl"/*.dsc | head -n1)
    local ver
    ver=$(sed -n 's/^Version: //p' "$dsc")
    log "source $pkg: $ver ($dsc)"
    # shellcheck disable=SC2053
    [[ $ver == $want ]] || die "$pkg: got version $ver, expected $want"
    rm -rf "$dest"
    dpkg-source --no-check -x "$dsc" "$dest"
    echo "$ver" > "$dest/.unpacked"
}

build_sources() {
    setup_private_apt
    log "apt: updating private lists in $APTDIR"
    apt-get "${APT_OPTS[@]}" update
    fetch_debian_source qt6-base '6.4.2+dfsg*' "$SRCDIR/qtbase"
    touch "$APTDIR/.updated"
    fetch_debian_source nghttp2 '1.52.0*' "$SRCDIR/nghttp2"
    fetch_debian_source curl '*' "$SRCDIR/curl"
    fetch_debian_source libxml2 '2.9.14*' "$SRCDIR/libxml2"
    fetch_debian_source 7zip '*' "$SRCDIR/7zip"

    if [ ! -f "$SRCDIR/qtdeclarative/.unpacked" ]; then
        log "source qtdeclarative: checking $VENDOR/SHA256SUMS"
        ( cd "$VENDOR" && sha256sum -c SHA256SUMS )
        rm -rf "$SRCDIR/qtdeclarative"
        mkdir -p "$SRCDIR/qtdeclarative"
        tar -xJf "$VENDOR/$QTDECL_TARBALL" -C "$SRCDIR/qtdeclarative" --strip-components=1
        echo "$QT_VERSION" > "$SRCDIR/qtdeclarative/.unpacked"
    fi
}

# Copy the toolchain file into the cache with the prefix baked in, so that the
# installed Qt (whose qt.toolchain.cmake chain-loads it) does not depend on a
# checkout of this repository.
install_toolchain_file() {
    local tmp
    tmp=$(mktemp)
    {
        echo "# Copied from scripts/windows/mingw-w64.cmake by build-toolchain.sh"
        echo "set(ZELVAR_WINDOWS_PREFIX_DEFAULT \"$PREFIX\")"
        cat "$HERE/mingw-w64.cmake"
    } > "$tmp"
    if ! cmp -s "$tmp" "$TOOLCHAIN"; then
        mv "$tmp" "$TOOLCHAIN"
    else
        rm -f "$tmp"
    fi
}

# ---------------------------------------------------------------------------
# nghttp2: the library only, static, linked into libcurl.dll (HTTP/2)
# ---------------------------------------------------------------------------
build_nghttp2() {
    # clock_gettime (winpthreads) is found, but with it 1.52 calls a helper it only defines
    # without GetTickCount64: GetTickCount64 it is.
    local b=$BUILDDIR/nghttp2
    need_debian_source nghttp2 '1.52.0*' "$SRCDIR/nghttp2"
    install_toolchain_file
    if [ ! -f "$b/build.ninja" ]; then
        nicely cmake -G Ninja -S "$SRCDIR/nghttp2" -B "$b" \
            -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$PREFIX" \
            -DENABLE_LIB_ONLY=ON \
            -DENABLE_STATIC_LIB=ON \
            -DENABLE_SHARED_LIB=OFF \
            -DENABLE_DOC=OFF \
            -DWITH_LIBXML2=OFF \
            -DWITH_JEMALLOC=OFF \
            -DHAVE_CLOCK_GETTIME=OFF
    fi
    nicely cmake --build "$b" -j "$JOBS"
    cmake --install "$b"
    [ -f "$PREFIX/lib/libnghttp2.a" ] || die "nghttp2: libnghttp2.a not installed in $PREFIX/lib"
}

# ---------------------------------------------------------------------------
# libxml2: its HTML parser reads the share pages; a static library without its network,
# compression, iconv or Python parts (consumers define LIBXML_STATIC)
# ---------------------------------------------------------------------------
build_libxml2() {
    local b=$BUILDDIR/libxml2
    need_debian_source libxml2 '2.9.14*' "$SRCDIR/libxml2"
    install_toolchain_file
    if [ ! -f "$b/build.ninja" ]; then
        nicely cmake -G Ninja -S "$SRCDIR/libxml2" -B "$b" \
            -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$PREFIX" \
            -DBUILD_SHARED_LIBS=OFF \
            -DLIBXML2_WITH_ICONV=OFF \
            -DLIBXML2_WITH_ICU=OFF \
            -DLIBXML2_WITH_LZMA=OFF \
            -DLIBXML2_WITH_ZLIB=OFF \
            -DLIBXML2_WITH_HTTP=OFF \
            -DLIBXML2_WITH_FTP=OFF \
            -DLIBXML2_WITH_PYTHON=OFF \
            -DLIBXML2_WITH_PROGRAMS=OFF \
            -DLIBXML2_WITH_TESTS=OFF \
            -DLIBXML2_WITH_MODULES=OFF \
            -DLIBXML2_WITH_CATALOG=OFF \
            -DLIBXML2_WITH_DEBUG=OFF \
            -DLIBXML2_WITH_DOCB=OFF
    fi
    nicely cmake --build "$b" -j "$JOBS"
    cmake --install "$b"
    [ -f "$PREFIX/lib/libxml2.a" ] || die "libxml2: libxml2.a not installed in $PREFIX/lib"
    [ -f "$PREFIX/include/libxml2/libxml/HTMLparser.h" ] || die "libxml2: HTMLparser.h not installed"
}

# ---------------------------------------------------------------------------
# libcurl: shared library (libcurl.dll), Schannel only, HTTP/HTTPS only, HTTP/2 through the
# static nghttp2
# ---------------------------------------------------------------------------
# patches/curl-7.88.1-schannel-alpn.patch: ALPN (so HTTP/2) with mingw-w64 as with MSVC, and
# under Wine too (real Windows is unchanged: it never had the Wine check's symbol). Applied once.
patch_curl() {
    local patch_file=$HERE/patches/curl-7.88.1-schannel-alpn.patch
    # (A reverse dry run is no test here: with --batch, patch turns an unapplied -R around.)
    grep -q "mingw-w64's headers have the ALPN types too" "$SRCDIR/curl/lib/vtls/schannel.c" && return 0
    patch -d "$SRCDIR/curl" -p1 --forward --batch < "$patch_file"
}

build_curl() {
    local b=$BUILDDIR/curl
    need_debian_source curl '*' "$SRCDIR/curl"
    patch_curl
    install_toolchain_file
    if [ ! -f "$b/build.ninja" ]; then
        nicely cmake -G Ninja -S "$SRCDIR/curl" -B "$b" \
            -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$PREFIX" \
            -DBUILD_SHARED_LIBS=ON \
            -DBUILD_CURL_EXE=OFF \
            -DBUILD_TESTING=OFF \
            -DENABLE_MANUAL=OFF \
            -DCURL_USE_SCHANNEL=ON \
            -DCURL_USE_OPENSSL=OFF \
            -DCURL_USE_MBEDTLS=OFF \
            -DCURL_USE_WOLFSSL=OFF \
            -DCURL_USE_BEARSSL=OFF \
            -DCURL_USE_NSS=OFF \
            -DCURL_USE_LIBSSH2=OFF \
            -DCURL_USE_LIBSSH=OFF \
            -DCURL_USE_GSSAPI=OFF \
            -DCURL_ZLIB=OFF \
            -DCURL_BROTLI=OFF \
            -DCURL_ZSTD=OFF \
            -DUSE_NGHTTP2=ON \
            -DNGHTTP2_INCLUDE_DIR="$PREFIX/include" \
            -DNGHTTP2_LIBRARY="$PREFIX/lib/libnghttp2.a" \
            -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB" \
            -DUSE_NGTCP2=OFF \
            -DUSE_QUICHE=OFF \
            -DUSE_MSH3=OFF \
            -DUSE_LIBIDN2=OFF \
            -DUSE_WIN32_IDN=ON \
            -DUSE_LIBRTMP=OFF \
            -DCURL_USE_LIBPSL=OFF \
            -DCURL_DISABLE_LDAP=ON \
            -DCURL_DISABLE_LDAPS=ON \
            -DCURL_DISABLE_DICT=ON \
            -DCURL_DISABLE_FILE=ON \
            -DCURL_DISABLE_FTP=ON \
            -DCURL_DISABLE_GOPHER=ON \
            -DCURL_DISABLE_IMAP=ON \
            -DCURL_DISABLE_MQTT=ON \
            -DCURL_DISABLE_POP3=ON \
            -DCURL_DISABLE_RTSP=ON \
            -DCURL_DISABLE_SMB=ON \
            -DCURL_DISABLE_SMTP=ON \
            -DCURL_DISABLE_TELNET=ON \
            -DCURL_DISABLE_TFTP=ON \
            -DCURL_CA_BUNDLE=none \
            -DCURL_CA_PATH=none \
            -DENABLE_UNICODE=ON
    fi
    nicely cmake --build "$b" -j "$JOBS"
    cmake --install "$b"
    [ -f "$PREFIX/bin/libcurl.dll" ] || [ -f "$PREFIX/bin/libcurl-4.dll" ] \
        || die "curl: no libcurl DLL installed in $PREFIX/bin"
    [ -f "$PREFIX/lib/cmake/CURL/CURLConfig.cmake" ] || die "curl: CURLConfig.cmake missing"
}

# ---------------------------------------------------------------------------
# 7za.exe: 7-Zip's own GCC makefile (CPP/7zip/Bundles/Alone/makefile.gcc)
# with IS_MINGW=1 and the cross compilers, linked statically.
# ---------------------------------------------------------------------------
# Wine's 64-bit loader only (Debian keeps it off PATH; /usr/bin/wine may start the 32-bit one,
# and the kernels we get run no 32-bit programs).
WINE=${ZELVAR_WINE:-$(command -v /usr/lib/wine/wine64 || command -v wine64 || echo /usr/lib/wine/wine64)}
wine_env() {
    export WINEPREFIX=$CACHE/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
}

build_7zip() {
    local src=$SRCDIR/7zip b=$BUILDDIR/7zip
    need_debian_source 7zip '*' "$src"
    # Build in a copy so that the unpacked source stays pristine.
    if [ ! -f "$b/.copied" ]; then
        rm -rf "$b"
        cp -a "$src" "$b"
        touch "$b/.copied"
    fi
    local dir=$b/CPP/7zip/Bundles/Alone
    ( cd "$dir" && nicely make -f makefile.gcc -j "$JOBS" \
        IS_MINGW=1 \
        MY_ARCH= \
        CC="$TRIPLE-gcc-posix" CXX="$TRIPLE-g++-posix" \
        RC="$TRIPLE-windres" \
        MY_MKDIR="mkdir -p" RM="rm -f" \
        CFLAGS_WARN_WALL="-Wall" \
        LDFLAGS_STATIC_2="-static" \
        O=b/mingw )
    local exe
    exe=$(find "$dir/b/mingw" -maxdepth 1 -iname '7za.exe' | head -n1)
    [ -n "$exe" ] || die "7zip: 7za.exe not produced"
    install -m 0755 "$exe" "$BINDIR/7za.exe"
    "$TRIPLE-strip" "$BINDIR/7za.exe"

    log "7zip: checking $BINDIR/7za.exe under wine"
    wine_env
    local t
    t=$(mktemp -d)
    mkdir -p "$t/in/sub"
    echo "hello from the toolchain check" > "$t/in/a.txt"
    head -c 100000 /dev/urandom > "$t/in/sub/b.bin"
    ( cd "$t" \
        && "$WINE" "$BINDIR/7za.exe" i > i.txt \
        && grep -q 7z i.txt \
        && "$WINE" "$BINDIR/7za.exe" a -bd t.7z in > /dev/null \
        && mkdir out && cd out \
        && "$WINE" "$BINDIR/7za.exe" x -bd ../t.7z > /dev/null \
        && diff -r ../in in )
    rm -rf "$t"
    log "7zip: wine round trip OK"
}

# ---------------------------------------------------------------------------
# qtbase 6.4.2
# ---------------------------------------------------------------------------
QT_HOST_OPTS=(
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
)

build_qtbase() {
    local b=$BUILDDIR/qtbase
    install_toolchain_file
    if [ ! -f "$b/build.ninja" ]; then
        log "qtbase: configuring"
        nicely cmake -G Ninja -S "$SRCDIR/qtbase" -B "$b" \
            -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
            -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$PREFIX" \
            -DBUILD_SHARED_LIBS=ON \
            "${QT_HOST_OPTS[@]}" \
            -DQT_BUILD_TESTS=OFF \
            -DQT_BUILD_EXAMPLES=OFF \
            -DQT_BUILD_BENCHMARKS=OFF \
            -DQT_BUILD_MANUAL_TESTS=OFF \
            -DFEATURE_sql=OFF \
            -DFEATURE_testlib=OFF \
            -DFEATURE_concurrent=OFF \
            -DFEATURE_xml=OFF \
            -DFEATURE_dbus=OFF \
            -DFEATURE_printsupport=OFF \
            -DFEATURE_tabletevent=OFF \
            -DFEATURE_direct2d=ON \
            -DFEATURE_openssl=OFF \
            -DFEATURE_schannel=ON \
            -DFEATURE_system_zlib=OFF \
            -DFEATURE_system_pcre2=OFF \
            -DFEATURE_system_harfbuzz=OFF \
            -DFEATURE_system_freetype=OFF \
            -DFEATURE_system_png=OFF \
            -DFEATURE_system_jpeg=OFF \
            -DFEATURE_system_doubleconversion=OFF \
            -DFEATURE_system_libb2=OFF \
            -DFEATURE_pkg_config=OFF \
            -DFEATURE_zstd=OFF \
            -DFEATURE_androiddeployqt=OFF \
            2>&1 | tee "$CACHE/qtbase-configure.log"
        [ -f "$b/build.ninja" ] || die "qtbase: configure failed (see $CACHE/qtbase-configure.log)"
    fi
    log "qtbase: building"
    nicely cmake --build "$b" -j "$JOBS"
    cmake --install "$b"
    local f
    for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll plugins/platforms/qwindows.dll \
             lib/cmake/Qt6/qt.toolchain.cmake; do
        [ -f "$PREFIX/$f" ] || die "qtbase: $PREFIX/$f missing"
    done
}

# ---------------------------------------------------------------------------
# qtdeclarative 6.4.2 (Qml, Quick, Quick Controls 2: Basic + Material, ...)
# ---------------------------------------------------------------------------
# A small CMake patch to qtdeclarative 6.4.2 so that switched-off parts are really left out
# (6.4 builds every Quick Controls style whatever the quickcontrols2-* features say):
# patches/qtdeclarative-6.4.2-optional-styles.patch. With the features at their defaults the
# patched tree builds exactly what the original does. Applied once; a tree that has it already
# is left as it is.
#  - src/plugins: the qmllint plugin links QmlCompiler, which exists only with the qml-devtools
#    feature (dev tools are host tools when cross-compiling: Debian's qt6-declarative-dev-tools).
#  - src/quickcontrols2: Fusion/Imagine/Universal/Windows styles only when their feature is on.
#  - src: QtQuick.NativeStyle only for the Windows or macOS style.
patch_qtdeclarative() {
    local patch_file=$HERE/patches/qtdeclarative-6.4.2-optional-styles.patch
    if patch -d "$SRCDIR/qtdeclarative" -p1 -R --dry-run --batch --silent < "$patch_file" >/dev/null 2>&1; then
        log "qtdeclarative: $(basename "$patch_file") is applied already"
        return 0
    fi
    patch -d "$SRCDIR/qtdeclarative" -p1 --forward --batch < "$patch_file"
}

configure_qtdeclarative() {
    local b=$BUILDDIR/qtdeclarative
    rm -rf "$b"
    nicely cmake -G Ninja -S "$SRCDIR/qtdeclarative" -B "$b" \
        -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        "${QT_HOST_OPTS[@]}" \
        -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_EXAMPLES=OFF \
        -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_BUILD_MANUAL_TESTS=OFF \
        -DFEATURE_qml_debug=OFF \
        -DFEATURE_quick_designer=OFF \
        -DFEATURE_quick_particles=OFF \
        -DFEATURE_qml_xmllistmodel=OFF \
        -DFEATURE_quickcontrols2_fusion=OFF \
        -DFEATURE_quickcontrols2_imagine=OFF \
        -DFEATURE_quickcontrols2_universal=OFF \
        -DFEATURE_quickcontrols2_windows=OFF \
        -DFEATURE_quickcontrols2_macos=OFF \
        -DFEATURE_quickcontrols2_ios=OFF \
        -DFEATURE_quickcontrols2_material=ON \
        -DFEATURE_quickcontrols2_basic=ON \
        "$@" \
        2>&1 | tee "$CACHE/qtdeclarative-configure.log"
}

build_qtdeclarative() {
    local b=$BUILDDIR/qtdeclarative
    [ -f "$STAMPS/qtbase.done" ] || die "qtdeclarative needs qtbase"
    if [ ! -f "$b/build.ninja" ]; then
        log "qtdeclarative: configuring"
        patch_qtdeclarative
        # Lean first: no target-side QML dev tools libraries (QmlCompiler,
        # QmlDom, qmlcachegen.exe); fall back to the default if that fails.
        if ! configure_qtdeclarative -DFEATURE_qml_devtools=OFF || [ ! -f "$b/build.ninja" ]; then
            log "qtdeclarative: configure without qml-devtools failed; retrying with them"
            configure_qtdeclarative || true
        fi
        [ -f "$b/build.ninja" ] || die "qtdeclarative: configure failed (see $CACHE/qtdeclarative-configure.log)"
        # Without a usable host qsb, Qt Quick is dropped without an error.
        if grep -q 'Qt Quick modules not built' "$CACHE/qtdeclarative-configure.log" \
            || ! grep -q 'Qt6Quick\.dll' "$b/build.ninja" \
            || ! grep -q 'Qt6QuickControls2\.dll' "$b/build.ninja"; then
            rm -f "$b/build.ninja"
            die "qtdeclarative: Qt Quick was not configured (host qsb / qt6-shadertools-dev?)"
        fi
    fi
    log "qtdeclarative: building"
    nicely cmake --build "$b" -j "$JOBS"
    cmake --install "$b"
    local f
    for f in bin/Qt6Qml.dll bin/Qt6Quick.dll bin/Qt6QuickControls2.dll bin/Qt6QuickTemplates2.dll \
             bin/Qt6QuickLayouts.dll bin/Qt6QuickShapes.dll bin/Qt6QmlModels.dll bin/Qt6QmlWorkerScript.dll \
             lib/cmake/Qt6Quick/Qt6QuickConfig.cmake; do
        [ -f "$PREFIX/$f" ] || die "qtdeclarative: $PREFIX/$f missing"
    done
    [ -d "$PREFIX/qml/QtQuick/Controls/Material" ] || die "qtdeclarative: Material style missing"
    [ -d "$PREFIX/qml/QtQuick/Controls/Basic" ] || die "qtdeclarative: Basic style missing"
    if [ -f "$PREFIX/bin/Qt6QuickDialogs2.dll" ]; then
        log "qtdeclarative: QuickDialogs2 built"
    else
        log "qtdeclarative: WARNING: QuickDialogs2 not built"
    fi
}

# ---------------------------------------------------------------------------
# summary: toolchain.env + sizes
# ---------------------------------------------------------------------------
# The locations do not depend on what is built yet: written at every run, so that the parts
# already built (libcurl, 7za.exe, qtbase) can be used while the rest builds.
write_toolchain_env() {
    cat > "$CACHE/toolchain.env.new" <<EOF
# Windows (x86_64-w64-mingw32) toolchain built by scripts/windows/build-toolchain.sh
# Source this file, then configure with:
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=\$ZELVAR_WINDOWS_QT_TOOLCHAIN \\
#         -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \\
#         -DCMAKE_PREFIX_PATH=\$ZELVAR_WINDOWS_PREFIX ...
ZELVAR_WINDOWS_CACHE=$CACHE
ZELVAR_WINDOWS_PREFIX=$PREFIX
ZELVAR_WINDOWS_TOOLCHAIN_FILE=$TOOLCHAIN
ZELVAR_WINDOWS_QT_TOOLCHAIN=$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake
ZELVAR_WINDOWS_QT_PLUGINS=$PREFIX/plugins
ZELVAR_WINDOWS_QML=$PREFIX/qml
ZELVAR_WINDOWS_CURL_DIR=$PREFIX/lib/cmake/CURL
ZELVAR_WINDOWS_7ZA=$BINDIR/7za.exe
ZELVAR_WINDOWS_MINGW_RUNTIME=/usr/lib/gcc/$TRIPLE/12-posix
ZELVAR_WINDOWS_WINPTHREAD=/usr/$TRIPLE/lib
export ZELVAR_WINDOWS_CACHE ZELVAR_WINDOWS_PREFIX ZELVAR_WINDOWS_TOOLCHAIN_FILE ZELVAR_WINDOWS_QT_TOOLCHAIN
export ZELVAR_WINDOWS_QT_PLUGINS ZELVAR_WINDOWS_QML ZELVAR_WINDOWS_CURL_DIR ZELVAR_WINDOWS_7ZA
export ZELVAR_WINDOWS_MINGW_RUNTIME ZELVAR_WINDOWS_WINPTHREAD
EOF
    mv "$CACHE/toolchain.env.new" "$CACHE/toolchain.env"
}

build_summary() {
    local size files
    size=$(du -sh "$PREFIX" | cut -f1)
    files=$(find "$PREFIX" -type f | wc -l)
    write_toolchain_env
    log "summary: prefix $PREFIX: $size in $files files; 7za.exe $(du -h "$BINDIR/7za.exe" 2>/dev/null | cut -f1)"
    log "summary: build times (seconds):"
    [ -f "$TIMES" ] && sed 's/^/    /' "$TIMES"
    printf '%(%F %T)T summary prefix=%s size=%s files=%s\n' -1 "$PREFIX" "$size" "$files" >> "$TIMES"
    log "summary: wrote $CACHE/toolchain.env"
}

# ---------------------------------------------------------------------------
# driver
# ---------------------------------------------------------------------------
deps_of() {
    case $1 in
        nghttp2|libxml2|7zip) echo "" ;;
        curl) echo "nghttp2" ;;
        qtbase) echo "sources" ;;
        qtdeclarative) echo "sources qtbase" ;;
        *) echo "" ;;
    esac
}

status_only=
if [ "${1:-}" = --status ]; then
    status_only=1
    shift
fi
components=("$@")
[ ${#components[@]} -gt 0 ] || components=("${ALL_COMPONENTS[@]}")
for c in "${components[@]}"; do
    case " ${ALL_COMPONENTS[*]} " in
        *" $c "*) ;;
        *) die "unknown component '$c' (known: ${ALL_COMPONENTS[*]})" ;;
    esac
done

unpack_seed
write_toolchain_env
[ -f "$TOOLCHAIN" ] || install_toolchain_file

if [ -n "$status_only" ]; then
    # Sources are needed only to build: a cache without them is complete.
    not_current=0
    for c in "${BUILT_COMPONENTS[@]}"; do
        state=$(component_state "$c")
        if [ -n "$state" ]; then
            echo "$c: $state"
            not_current=1
        fi
    done
    [ $not_current -eq 0 ] && exit 0 || exit 3
fi

failed=()
for c in "${components[@]}"; do
    # host-packages and summary are cheap and always rerun.
    if [ "$c" != host-packages ] && [ "$c" != summary ] && is_current "$c"; then
        log "== $c: done already ($STAMPS/$c.done), skipping"
        continue
    fi
    if [ -f "$STAMPS/$c.done" ]; then
        # A new recipe starts from a clean build tree (sources: fetched and unpacked again).
        log "== $c: $(component_state "$c"): rebuilding from a clean tree"
        rm -f "$STAMPS/$c.done"
        if [ "$c" = sources ]; then rm -rf "${SRCDIR:?}"/*; else rm -rf "${BUILDDIR:?}/$c"; fi
    fi
    skip=
    for d in $(deps_of "$c"); do
        if ! is_current "$d"; then skip=$d; fi
    done
    if [ -n "$skip" ]; then
        log "== $c: skipped, needs $skip"
        failed+=("$c")
        continue
    fi
    log "== $c: start"
    start=$(date +%s)
    set +e
    # One run at a time per component (a second run may build other parts).
    (
        set -euo pipefail
        exec 9>"$CACHE/locks/$c.lock"
        flock -n 9 || die "$c is being built by another run ($CACHE/locks/$c.lock)"
        # Time spent in every attempt (also interrupted ones) adds up in
        # <stamps>/<component>.elapsed until the component is finished.
        if [ "$c" != summary ] && [ "$c" != host-packages ]; then
            trap 'echo $(( $(date +%s) - start )) >> "$STAMPS/$c.elapsed"' EXIT
            trap 'exit 143' TERM INT HUP
        fi
        "build_${c//-/_}"
    )
    rc=$?
    set -e
    secs=$(( $(date +%s) - start ))
    if [ $rc -eq 0 ]; then
        if [ "$c" != summary ] && [ "$c" != host-packages ]; then
            total=$(awk '{ s += $1 } END { print s + 0 }' "$STAMPS/$c.elapsed" 2>/dev/null || echo "$secs")
            runs=$(wc -l < "$STAMPS/$c.elapsed" 2>/dev/null || echo 1)
            rm -f "$STAMPS/$c.elapsed"
            printf '%s %s %ss\nRECIPE_%s=%s\n' "$(date -u +%FT%TZ)" "$c" "$total" \
                "${c//-/_}" "$(recipe_of "$c")" > "$STAMPS/$c.done"
            printf '%(%F %T)T %s %ss (%dm%02ds) in %s run(s)\n' -1 "$c" "$total" \
                $((total / 60)) $((total % 60)) "$runs" >> "$TIMES"
        fi
        log "== $c: done in ${secs}s"
    else
        log "== $c: FAILED (exit $rc) after ${secs}s"
        failed+=("$c")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    log "FAILED or skipped: ${failed[*]}"
    exit 1
fi
log "all done: prefix $PREFIX, 7za $BINDIR/7za.exe, env $CACHE/toolchain.env"
