#!/usr/bin/env python3
"""Makes the one file a player downloads from the deployed installer folder, with NSIS.

  one_file.py <deployed folder> <output .exe> <version x.y.z> <icon .ico>

The wrapper (one-file.nsi) checks every file of its copy by its time at each start; the list of
them, with the times the copied files get, is written here next to the output, then makensis
builds it.
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NSIS_PLUGINS = "/usr/share/nsis/Plugins/amd64-unicode"


def nsis_string(text):
    return text.replace("$", "$$").replace('"', '$\\"')


def main():
    folder, output, version, icon = sys.argv[1:5]
    folder, output, icon = os.path.abspath(folder), os.path.abspath(output), os.path.abspath(icon)
    checks = output + ".checks.nsh"
    entries, size = [], 0
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder).replace("/", "\\")
            # The time File gives the copied file: makensis keeps the source's in steps of two
            # seconds (a DOS time), as a FILETIME. (Its GetFileTimeLocal gives another value.)
            stat = os.stat(path)
            size += stat.st_size
            seconds = int(stat.st_mtime) // 2 * 2
            filetime = (seconds + 11644473600) * 10_000_000
            high, low = filetime >> 32, filetime & 0xFFFFFFFF
            entries.append(f'${{Entry}} "{nsis_string(relative)}" {high} {low}\n')
    with open(checks, "w", encoding="utf-8-sig") as f:
        f.writelines(sorted(entries))
    # Signed by makensis once written (!finalize), when a certificate is given; so is the NSIS
    # plug-in the stub unpacks and loads at every start (a signed copy is packed instead).
    sign = []
    if os.environ.get("ZELVAR_SIGN_PFX"):
        plugins = output + ".plugins"
        shutil.rmtree(plugins, ignore_errors=True)
        os.makedirs(plugins)
        shutil.copy(os.path.join(NSIS_PLUGINS, "System.dll"), plugins)
        subprocess.run(["bash", os.path.join(HERE, "sign.sh"), os.path.join(plugins, "System.dll")], check=True,
                       stdout=subprocess.DEVNULL)
        sign = [f"-DSIGN={os.path.join(HERE, 'sign.sh')}", f"-DPLUGINS={plugins}"]
    subprocess.run(["makensis", "-V2", "-INPUTCHARSET", "UTF8", *sign, f"-DSOURCE={folder}", f"-DVERSION={version}",
                    f"-DOUTFILE={output}", f"-DICON={icon}", f"-DCHECKS={checks}", f"-DBYTES={size}",
                    f"-DMEGABYTES={(size + (1 << 20) - 1) >> 20}",
                    os.path.join(HERE, "one-file.nsi")], check=True, env=dict(os.environ, TZ="UTC"))
    print(f"{output}: {os.path.getsize(output) / 1024 / 1024:.1f} MiB, {len(entries)} files")


if __name__ == "__main__":
    main()
