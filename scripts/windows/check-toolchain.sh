#!/usr/bin/env bash
# Smoke test of the toolchain built by build-toolchain.sh: builds two tiny
# programs against it with CMake and runs them, and 7za.exe, under wine.
#
#   scripts/windows/check-toolchain.sh [7zip|curl|qtbase|qt...]   (default: all)
#
# curl: find_package(CURL) + a program printing libcurl's version and TLS backend
#       (must be Schannel).
# qtbase: find_package(Qt6 Widgets) + a widget program on the offscreen plugin.
# qt:   find_package(Qt6 Quick QuickControls2 Widgets) + a program that loads a
#       QML scene with Material-styled controls on the offscreen platform plugin
#       and quits (exit code 0 when the root object was created).
# 7zip: 7za.exe i, and an a/x round trip.
#
# Work happens in a temporary directory; nothing is written to the tree or prefix.
set -euo pipefail

CACHE=${ZELVAR_WINDOWS_CACHE:-$HOME/.cache/zelvar-windows}
[ -f "$CACHE/toolchain.env" ] || { echo "no $CACHE/toolchain.env: run build-toolchain.sh first" >&2; exit 1; }
# shellcheck disable=SC1091
. "$CACHE/toolchain.env"

# Wine's 64-bit loader only (Debian keeps it off PATH; /usr/bin/wine may start the 32-bit one,
# and the kernels we get run no 32-bit programs).
WINE=${ZELVAR_WINE:-$(command -v /usr/lib/wine/wine64 || command -v wine64 || echo /usr/lib/wine/wine64)}
export WINEPREFIX=$CACHE/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { printf 'Z:%s' "${1//\//\\}"; }
WINEPATH="$(winpath "$ZELVAR_WINDOWS_PREFIX/bin");$(winpath "$ZELVAR_WINDOWS_MINGW_RUNTIME");$(winpath "$ZELVAR_WINDOWS_WINPTHREAD")"
export WINEPATH

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=()

check_curl() {
    local d=$WORK/curl
    mkdir -p "$d"
    cat > "$d/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(curlcheck C)
find_package(CURL REQUIRED)
add_executable(curlcheck main.c)
target_link_libraries(curlcheck PRIVATE CURL::libcurl)
EOF
    cat > "$d/main.c" <<'EOF'
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>
int main(void) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 2;
    const curl_version_info_data *d = curl_version_info(CURLVERSION_NOW);
    printf("libcurl %s, TLS %s\n", d->version, d->ssl_version ? d->ssl_version : "none");
    CURL *h = curl_easy_init();
    if (!h) return 3;
    curl_easy_cleanup(h);
    curl_global_cleanup();
    return (d->ssl_version && strstr(d->ssl_version, "Schannel")) ? 0 : 4;
}
EOF
    cmake -G Ninja -S "$d" -B "$d/b" -DCMAKE_TOOLCHAIN_FILE="$ZELVAR_WINDOWS_TOOLCHAIN_FILE" \
        -DCMAKE_PREFIX_PATH="$ZELVAR_WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=Release > "$d/configure.log"
    cmake --build "$d/b" > "$d/build.log"
    timeout 300 "$WINE" "$d/b/curlcheck.exe"
}

check_qtbase() {
    local d=$WORK/qtbase
    mkdir -p "$d"
    cat > "$d/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(qtbasecheck CXX)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
qt_standard_project_setup()
qt_add_executable(qtbasecheck main.cpp)
target_link_libraries(qtbasecheck PRIVATE Qt6::Widgets)
EOF
    cat > "$d/main.cpp" <<'EOF'
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QLabel label("check");
    label.show();
    std::printf("Qt %s on platform %s\n", qVersion(), qPrintable(QGuiApplication::platformName()));
    QTimer::singleShot(300, &app, &QCoreApplication::quit);
    return app.exec();
}
EOF
    cmake -G Ninja -S "$d" -B "$d/b" -DCMAKE_TOOLCHAIN_FILE="$ZELVAR_WINDOWS_QT_TOOLCHAIN" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_PREFIX_PATH="$ZELVAR_WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=Release > "$d/configure.log"
    nice -n 19 cmake --build "$d/b" > "$d/build.log"
    printf '[Paths]\nPrefix = Z:%s\nPlugins = plugins\n' "$ZELVAR_WINDOWS_PREFIX" > "$d/b/qt.conf"
    timeout 60 "$WINE" "$d/b/qtbasecheck.exe" -platform offscreen
}

check_qt() {
    local d=$WORK/qt
    mkdir -p "$d"
    cat > "$d/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(qtcheck CXX)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Qml Quick QuickControls2)
qt_standard_project_setup()
qt_add_executable(qtcheck main.cpp)
qt_add_qml_module(qtcheck URI QtCheck VERSION 1.0 QML_FILES Main.qml)
target_link_libraries(qtcheck PRIVATE Qt6::Widgets Qt6::Quick Qt6::QuickControls2)
EOF
    cat > "$d/main.cpp" <<'EOF'
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
int main(int argc, char **argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); // no GPU under wine
    QApplication app(argc, argv);
    QQuickStyle::setStyle("Material");
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::warnings, [](const QList<QQmlError> &ws) {
        for (const auto &w : ws) std::fprintf(stderr, "QML: %s\n", qPrintable(w.toString()));
    });
    engine.loadFromModule("QtCheck", "Main");
    if (engine.rootObjects().isEmpty()) { std::fprintf(stderr, "no root object\n"); return 5; }
    std::printf("Qt %s: QML scene with Material controls loaded (%s)\n", qVersion(),
                qPrintable(QQuickStyle::name()));
    QTimer::singleShot(500, &app, &QCoreApplication::quit);
    return app.exec();
}
EOF
    cat > "$d/Main.qml" <<'EOF'
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
ApplicationWindow {
    width: 320; height: 200; visible: true
    ColumnLayout {
        anchors.fill: parent
        Label { text: "check" }
        ProgressBar { value: 0.5; Layout.fillWidth: true }
        Button { text: "OK" }
    }
}
EOF
    cmake -G Ninja -S "$d" -B "$d/b" -DCMAKE_TOOLCHAIN_FILE="$ZELVAR_WINDOWS_QT_TOOLCHAIN" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_PREFIX_PATH="$ZELVAR_WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=Release > "$d/configure.log"
    nice -n 19 cmake --build "$d/b" > "$d/build.log"
    printf '[Paths]\nPrefix = Z:%s\nPlugins = plugins\nQmlImports = qml\n' \
        "$ZELVAR_WINDOWS_PREFIX" > "$d/b/qt.conf"
    timeout 120 "$WINE" "$d/b/qtcheck.exe" -platform offscreen
}

check_7zip() {
    local d=$WORK/7z
    mkdir -p "$d/in/sub"
    echo "toolchain check" > "$d/in/a.txt"
    head -c 200000 /dev/urandom > "$d/in/sub/b.bin"
    ( cd "$d" \
        && timeout 300 "$WINE" "$ZELVAR_WINDOWS_7ZA" i > i.txt \
        && grep -m1 '7-Zip' i.txt \
        && "$WINE" "$ZELVAR_WINDOWS_7ZA" a -bd t.7z in > /dev/null \
        && mkdir out && cd out \
        && "$WINE" "$ZELVAR_WINDOWS_7ZA" x -bd ../t.7z > /dev/null \
        && diff -r ../in in \
        && echo "7za a/x round trip OK" )
}

checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(7zip curl qtbase qt)
for c in "${checks[@]}"; do
    echo "== check $c"
    set +e
    ( set -euo pipefail; "check_$c" )
    rc=$?
    set -e
    if [ $rc -ne 0 ]; then
        for f in "$WORK/$c"/configure.log "$WORK/$c"/build.log; do
            [ -f "$f" ] && { echo "-- tail of $f:"; tail -n 30 "$f"; }
        done
        echo "== check $c: FAILED (exit $rc)"
        failed+=("$c")
    else
        echo "== check $c: OK"
    fi
done
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
echo "all checks passed"
