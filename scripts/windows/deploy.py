#!/usr/bin/env python3
"""Puts the cross-built installer and everything it loads into one folder, then zips it.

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
    for root, _, files in os.walk(folder):
        for f in files:
            if f.endswith((".exe", ".dll")):
                subprocess.run(["x86_64-w64-mingw32-strip", "--strip-unneeded", os.path.join(root, f)], check=True)
    if os.path.exists(archive):
        os.remove(archive)
    shutil.make_archive(archive[:-4], "zip", os.path.dirname(os.path.abspath(folder)), os.path.basename(folder))
    size = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(folder) for f in fs)
    print(f"{folder}: {size / 1024 / 1024:.1f} MiB; {archive}: {os.path.getsize(archive) / 1024 / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
