#!/usr/bin/env python3
"""One whole install by the Windows build of the install pipeline, under Wine: the share page
and the archive come from scripts/share_server.py on 127.0.0.1 (the archive over HTTPS with a
certificate made here, trusted through the CA file, as the demo does), the archive is extracted
by the Windows 7za.exe inside the program, the game path goes into Wine's registry. The first
download drops half-way and is resumed.

  pipeline_under_wine.py <wine> <zelvar-pipeline-run.exe> <share_server.py> <work folder>
Needs WINEPREFIX (a prefix of its own) and WINEPATH (the folders of the program's DLLs).
Closes with "N passed, N failed".
"""
import json
import os
import shutil
import subprocess
import sys

from wine_install import check, check_registry, make_share, summary, winepath

def main():
    wine, exe, share_server, work = sys.argv[1:5]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    cwd = os.path.join(work, "cwd")
    files = {"gta_sa.exe": os.urandom(200000), "samp.exe": b"MZ client stand-in",
             "modloader/Zelvar/citește-mă.txt": "Modpack Zelvar\n".encode(), "models/gta3.img": os.urandom(900000)}
    os.makedirs(cwd)
    archives, cert, key = make_share(work, files)
    # The first download of the archive drops half-way: the install must go on from there.
    server = subprocess.Popen([sys.executable, share_server, "--archives", archives, "--cert", cert, "--key", key,
                               "--drop-first"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        pages = json.loads(server.stdout.readline())["pages"]
        base = os.path.join(work, "Jocuri ăîșț cu spații")
        os.makedirs(base)
        subprocess.run([wine, "reg", "delete", r"HKCU\Software\SAMP", "/f"], capture_output=True)
        run = subprocess.run([wine, exe, pages + "game/modpack_Zelvar.7z/file", winepath(wine, cert),
                              winepath(wine, base)], cwd=cwd, capture_output=True, timeout=300)
        output = run.stdout.decode("utf-8", "replace")
        print(output.strip()[-2000:])
        check("the install ends in success", run.returncode == 0 and output.strip().endswith("installed"),
              f"exit {run.returncode}, {run.stderr.decode('utf-8', 'replace')[-800:]}")
        check("the dropped download was resumed", "(încercarea 1 din 5)" in output, output[-500:])
        install = os.path.join(base, "SAMP Zelvar")
        for name, data in files.items():
            path = os.path.join(install, name)
            same = os.path.isfile(path) and open(path, "rb").read() == data
            check(f"{name} extracted", same)
        downloads = os.path.join(base, "downloads")
        check("the archive and its emptied downloads folder are deleted", run.returncode == 0
              and not os.path.exists(downloads))
        check("nothing is written in the working folder", os.listdir(cwd) == [], str(os.listdir(cwd)))
        check_registry(wine, work, install)
    finally:
        server.stdin.close()
        log = server.stdout.read()
        server.wait(timeout=10)
    check("the second request went on from the bytes on disk", "resumed game from " in log, log)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
