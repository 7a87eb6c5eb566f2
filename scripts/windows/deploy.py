#!/usr/bin/env python3
"""Puts the cross-built installer and everything it loads, with their licences, into one folder,
then zips it.

  deploy.py <zelvar-installer.exe> <folder> <zip>

Reads the toolchain's locations from the environment (toolchain.env): the Qt DLLs, the
platform and style plugins, the QML modules the screen imports, libcurl and the mingw
runtime. Every DLL that a copied file names is looked up in those places and copied too;
what is not found there is the system's own.
"""
import os
import shutil
import subprocess
import sys

PREFIX = os.environ["ZELVAR_WINDOWS_PREFIX"]
SEARCH = [os.path.join(PREFIX, "bin"), os.environ["ZELVAR_WINDOWS_MINGW_RUNTIME"],
          os.path.join(os.environ["ZELVAR_WINDOWS_WINPTHREAD"], "..", "bin"), os.environ["ZELVAR_WINDOWS_WINPTHREAD"]]
PLUGINS = ["platforms/qwindows.dll", "styles/qwindowsvistastyle.dll"]
# The QML modules the screen imports (QtQuick, Controls with its Material style, Shapes) and theirs.
QML = ["QtQml", "QtQuick/qmldir", "QtQuick/qtquick2plugin.dll", "QtQuick/Controls/qmldir",
       "QtQuick/Controls/qtquickcontrols2plugin.dll", "QtQuick/Controls/Material", "QtQuick/Controls/Basic",
       "QtQuick/Controls/impl", "QtQuick/Templates", "QtQuick/Shapes", "QtQuick/Window", "QtQuick/Layouts"]


# The licence texts of every component shipped in the folder, from the Debian packages of the same
# sources: (file in licenses/, source file).
LICENSE_FILES = [
    ("Qt-LGPL-3.txt", "/usr/share/common-licenses/LGPL-3"),
    ("GPL-3.txt", "/usr/share/common-licenses/GPL-3"),
    ("Qt-qtbase-copyright.txt", "/usr/share/doc/libqt6core6/copyright"),
    ("Qt-qtdeclarative-copyright.txt", "/usr/share/doc/libqt6qml6/copyright"),
    ("curl-copyright.txt", "/usr/share/doc/libcurl4/copyright"),
    ("7-Zip-copyright.txt", "/usr/share/doc/7zip/copyright"),
    ("mingw-w64-runtime-copyright.txt", "/usr/share/doc/mingw-w64-common/copyright"),
    ("gcc-runtime-copyright.txt", "/usr/share/doc/gcc-mingw-w64-base/copyright"),
]


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True).stdout or "?"


def write_licenses(folder):
    """licenses/: each component's licence and copyright texts and a README saying what they cover
    and where the sources are."""
    target = os.path.join(folder, "licenses")
    os.makedirs(target)
    for name, source in LICENSE_FILES:
        shutil.copyfile(source, os.path.join(target, name))
    qt = package_version("qt6-base-dev").split("+")[0]
    readme = f"""Zelvar Installer: the components it ships, their licences, and their sources
==============================================================================

zelvar-installer.exe is the program of Travenor. It runs on these components, shipped beside it as
separate files (DLLs) that can be replaced by other builds of the same versions:

Qt {qt} (Qt6*.dll, platforms\, styles\, qml\)
    The Qt Company Ltd. and other contributors. Used under the GNU Lesser General Public License
    version 3: Qt-LGPL-3.txt, with the GNU General Public License version 3 it builds on: GPL-3.txt.
    Copyright notices and the licences of the third-party code inside Qt (PCRE2, HarfBuzz,
    FreeType, libpng, libjpeg, zlib, double-conversion, md4c and others):
    Qt-qtbase-copyright.txt, Qt-qtdeclarative-copyright.txt.
    Sources, as built here: qtbase from the Debian 12 source package qt6-base
    {package_version("qt6-base-dev")} (https://sources.debian.org/src/qt6-base/, also
    https://snapshot.debian.org/package/qt6-base/), qtdeclarative from
    qtdeclarative-everywhere-src-{qt}.tar.xz (https://download.qt.io/archive/qt/{qt[:3]}/{qt}/submodules/).
    How they were built (options and patches): scripts/windows/build-toolchain.sh of the
    installer's source.

libcurl {package_version("libcurl4-openssl-dev").split("-")[0]} (libcurl.dll)
    Daniel Stenberg and contributors; curl licence (MIT style): curl-copyright.txt.
    Source: the Debian 12 source package curl {package_version("libcurl4-openssl-dev")}.

7-Zip (7za.exe, inside zelvar-installer.exe; copied to a temporary folder to extract the game)
    Igor Pavlov; GNU LGPL 2.1 or later with the unRAR licence restriction, BSD 3-clause and
    BSD 2-clause for some parts: 7-Zip-copyright.txt.
    Source: the Debian 12 source package 7zip {package_version("7zip")} (https://www.7-zip.org/).

MinGW-w64 runtime (libwinpthread-1.dll) and the GCC runtime libraries (libstdc++-6.dll,
libgcc_s_seh-1.dll)
    winpthreads: MIT licence, mingw-w64-runtime-copyright.txt. libstdc++ and libgcc: GNU GPL 3 with
    the GCC Runtime Library Exception, gcc-runtime-copyright.txt. Sources: the Debian 12 source
    packages mingw-w64 {package_version("mingw-w64-common")} and gcc-mingw-w64
    {package_version("gcc-mingw-w64-base")}.

"Zelvar Installer.exe", the one file that puts this folder under
%LOCALAPPDATA%\Zelvar Installer\<version> and starts the program, is made with NSIS (zlib licence).
"""
    with open(os.path.join(target, "README.txt"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write(readme)


def imports(path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True, check=True).stdout
    return [line.split("DLL Name:")[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def find(name):
    for folder in SEARCH:
        candidate = os.path.join(folder, name)
        if os.path.isfile(candidate):
            return candidate
    return None


def main():
    exe, folder, archive = sys.argv[1:4]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    binaries = [shutil.copy2(exe, folder)]
    # The removal program a successful install writes into the game's folder (built beside the exe).
    shutil.copy2(os.path.join(os.path.dirname(os.path.abspath(exe)), "zelvar-uninstall.exe"), folder)
    for plugin in PLUGINS:
        source = os.path.join(PREFIX, "plugins", plugin)
        if os.path.isfile(source):
            os.makedirs(os.path.join(folder, os.path.dirname(plugin)), exist_ok=True)
            binaries.append(shutil.copy2(source, os.path.join(folder, plugin)))
    for module in QML:
        source = os.path.join(PREFIX, "qml", module)
        target = os.path.join(folder, "qml", module)
        if os.path.isdir(source):
            shutil.copytree(source, target, ignore=shutil.ignore_patterns("*.qmltypes", "*.debug"))
        elif os.path.isfile(source):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)
    for root, _, files in os.walk(os.path.join(folder, "qml")):
        binaries += [os.path.join(root, f) for f in files if f.endswith(".dll")]
    seen = set()
    while binaries:
        for name in imports(binaries.pop()):
            if name.lower() in seen:
                continue
            seen.add(name.lower())
            source = find(name)
            if source:
                binaries.append(shutil.copy2(source, os.path.join(folder, name)))
    write_licenses(folder)
    for root, _, files in os.walk(folder):
        for f in files:
            if f.endswith((".exe", ".dll")):
                subprocess.run(["x86_64-w64-mingw32-strip", "--strip-unneeded", os.path.join(root, f)], check=True)
    if os.path.exists(archive):
        os.remove(archive)
    # Every program and library signed before the folder is packed, when the build signs.
    programs = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names
                      if name.lower().endswith((".exe", ".dll")))
    subprocess.run(["bash", os.path.join(os.path.dirname(os.path.abspath(__file__)), "sign.sh"), *programs], check=True,
                   stdout=subprocess.DEVNULL if not os.environ.get("ZELVAR_SIGN_PFX") else None)
    shutil.make_archive(archive[:-4], "zip", os.path.dirname(os.path.abspath(folder)), os.path.basename(folder))
    size = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(folder) for f in fs)
    print(f"{folder}: {size / 1024 / 1024:.1f} MiB; {archive}: {os.path.getsize(archive) / 1024 / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
