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

checks = []


def check(name, ok, detail=""):
    checks.append(ok)
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))


def winepath(wine, path):
    return subprocess.run([wine, "winepath", "-w", path], capture_output=True, text=True, check=True).stdout.strip()


def main():
    wine, exe, share_server, work = sys.argv[1:5]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    source, archives, cwd = (os.path.join(work, d) for d in ("source", "archives", "cwd"))
    files = {"gta_sa.exe": os.urandom(200000), "samp.exe": b"MZ client stand-in",
             "modloader/Zelvar/citește-mă.txt": "Modpack Zelvar\n".encode(), "models/gta3.img": os.urandom(900000)}
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
    os.makedirs(archives)
    os.makedirs(cwd)
    subprocess.run(["7zz", "a", "-bd", "-mx1", os.path.join(archives, "game.7z"), "."], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=127.0.0.1",
                    # The name also as a DNS name: libcurl's Schannel code matches DNS names only.
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"], check=True,
                   capture_output=True)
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
        archive = os.path.join(cwd, "downloads", "modpack Zelvar.7z")
        check("the archive is deleted", run.returncode == 0 and not os.path.exists(archive)
              and os.path.isdir(os.path.dirname(archive)))
        # Exported, not queried: an export is UTF-16 whatever the console's code page.
        exported = os.path.join(work, "samp.reg")
        subprocess.run([wine, "reg", "export", r"HKCU\Software\SAMP", winepath(wine, exported), "/y"],
                       capture_output=True)
        text = open(exported, "rb").read().decode("utf-16", "replace") if os.path.exists(exported) else ""
        expected = winepath(wine, os.path.join(install, "gta_sa.exe")).replace("\\", "\\\\")
        check("the registry holds the game's path", f'"gta_sa_exe"="{expected}"' in text, text.strip()[-300:])
    finally:
        server.stdin.close()
        log = server.stdout.read()
        server.wait(timeout=10)
    check("the second request went on from the bytes on disk", "resumed game from " in log, log)
    failed = checks.count(False)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
