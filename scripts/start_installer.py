#!/usr/bin/env python3
"""Starts the installer: `run [form]` against a local demo share on 127.0.0.1, `real` against its
real share page. Used by scripts/dev.sh; the demo server stops when the installer closes.
`form` is one of the share page's forms scripts/share_server.py serves (scrambled, relative, file,
attachment, error320, captcha, password, malware, challenge, unavailable, limit30, repair...);
none: the plain page."""
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
DEMO = os.path.join(BUILD, "demo")
INSTALLER = os.path.join(BUILD, "zelvar-installer")

DEMO_CLIENT = """#!/bin/sh
# Stand-in for the multiplayer client in the demo archive.
echo "SA-MP client (demo) started in $(pwd)"
date > "$(dirname "$0")/samp-demo-started.txt"
"""


def make_demo_share():
    """A small game archive and a certificate for the local HTTPS download server."""
    archives = os.path.join(DEMO, "archives")
    archive = os.path.join(archives, "game.7z")
    os.makedirs(archives, exist_ok=True)
    if not os.path.exists(archive):
        source = os.path.join(DEMO, "game")
        shutil.rmtree(source, ignore_errors=True)
        for folder in ("models", "audio/sfx", "modloader/Zelvar"):
            os.makedirs(os.path.join(source, folder))
        with open(os.path.join(source, "gta_sa.exe"), "wb") as f:
            f.write(b"demo game executable placeholder\n")
        with open(os.path.join(source, "samp.exe"), "w") as f:
            f.write(DEMO_CLIENT)
        os.chmod(os.path.join(source, "samp.exe"), 0o755)
        for name, size in (("models/gta3.img", 24 << 20), ("audio/sfx/genrl.dat", 8 << 20)):
            with open(os.path.join(source, name), "wb") as f:
                f.write(os.urandom(size))
        with open(os.path.join(source, "modloader/Zelvar/citește-mă.txt"), "w") as f:
            f.write("Modpack Zelvar (demo)\n")
        subprocess.run(["7zz", "a", "-bd", "-mx1", archive, "."], cwd=source, check=True, stdout=subprocess.DEVNULL)
    cert, key = os.path.join(DEMO, "cert.pem"), os.path.join(DEMO, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "3650", "-subj", "/CN=127.0.0.1",
                        # also as a DNS name, which is all libcurl's Schannel code (Windows) matches
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return archives, cert, key


def installer_command():
    if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
        return [INSTALLER]
    print("No display found: the installer runs on a virtual one (xvfb-run).")
    return ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24", INSTALLER]


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "run"
    if mode == "real":
        return subprocess.call(installer_command())
    archives, cert, key = make_demo_share()
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "scripts", "share_server.py"), "--archives", archives,
                               "--cert", cert, "--key", key, "--rate", str(6 << 20)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        info = json.loads(server.stdout.readline())
        form = sys.argv[2] + "." if len(sys.argv) > 2 else ""
        env = dict(os.environ, ZELVAR_SHARE_PAGE_URL=info["pages"] + form + "game/modpack_Zelvar.7z/file",
                   ZELVAR_TRUSTED_CA=cert)
        work = os.path.join(DEMO, "work")  # the folder it is started from (the archive goes under the chosen one)
        os.makedirs(work, exist_ok=True)
        print(f"Demo share page: {env['ZELVAR_SHARE_PAGE_URL']}")
        return subprocess.call(installer_command(), env=env, cwd=work)
    finally:
        server.stdin.close()
        server.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
