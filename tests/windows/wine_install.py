"""What the Wine install tests share: their checks, the game archive and certificate they serve,
Windows paths and the registry read back from Wine."""
import os
import subprocess

checks = []


def check(name, ok, detail=""):
    checks.append(bool(ok))
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)
    return ok


def summary():
    """Prints "N passed, N failed"; the exit code."""
    failed = checks.count(False)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


def winepath(wine, path):
    return subprocess.run([wine, "winepath", "-w", path], capture_output=True, text=True, check=True).stdout.strip()


def make_share(work, files):
    """The game's files under work/source, packed as work/archives/game.7z, and a certificate for
    127.0.0.1 (also as a DNS name: libcurl's Schannel code matches DNS names only).
    Returns (archives folder, cert, key)."""
    source, archives = os.path.join(work, "source"), os.path.join(work, "archives")
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
    os.makedirs(archives, exist_ok=True)
    subprocess.run(["7zz", "a", "-bd", "-mx1", os.path.join(archives, "game.7z"), "."], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                    "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"],
                   check=True, capture_output=True)
    return archives, cert, key


def check_registry(wine, work, install):
    """HKCU\\Software\\SAMP gta_sa_exe must name the installed game. Exported, not queried: an
    export is UTF-16 whatever the console's code page."""
    exported = os.path.join(work, "samp.reg")
    subprocess.run([wine, "reg", "export", r"HKCU\Software\SAMP", winepath(wine, exported), "/y"],
                   capture_output=True)
    text = open(exported, "rb").read().decode("utf-16", "replace") if os.path.exists(exported) else ""
    expected = winepath(wine, os.path.join(install, "gta_sa.exe")).replace("\\", "\\\\")
    check("the registry holds the game's path", f'"gta_sa_exe"="{expected}"' in text, text.strip()[-300:])
