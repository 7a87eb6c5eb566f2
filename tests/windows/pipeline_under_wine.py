#!/usr/bin/env python3
"""Whole installs by the Windows build of the install pipeline, under Wine: the share page and the
archive come from scripts/share_server.py on 127.0.0.1 (the archive over HTTPS with a certificate
made here, trusted through the CA file, as the demo does), the archive is extracted by the Windows
7za.exe inside the program, the game path goes into Wine's registry.
- Direct: the first download drops half-way and is resumed.
- Through the system's proxy, as Windows keeps it in the Internet Settings (WinHTTP reads it):
  a manual proxy; a PAC script's address, the script naming the proxy; a PAC script answering
  DIRECT. The proxy (tests/support/connect_proxy.py) keeps what it carried.
- With a certificate whose revocation list's address answers nothing (the check is best effort).
- An exception out of an event handler ends the program as a crash Windows reports.
- Against a real nginx that offers HTTP/2: the page and the archive come over HTTP/2, each
  request with the browser's User-Agent.

  pipeline_under_wine.py <wine> <zelvar-pipeline-run.exe> <share_server.py> <work folder>
Needs WINEPREFIX (a prefix of its own) and WINEPATH (the folders of the program's DLLs).
Closes with "N passed, N failed".
"""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from connect_proxy import ConnectProxy  # noqa: E402
import nginx as nginx_server  # noqa: E402
from wine_install import check, check_registry, env, make_issued_certificate, make_share, reg, reg_export, summary, winepath  # noqa: E402

CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")


def connection_settings(flags, proxy="", bypass="", script=""):
    """The DefaultConnectionSettings value as Windows writes it (and WinHTTP reads it): a version,
    a counter, flags (1 direct, 2 manual proxy, 4 PAC address, 8 detect), then three counted
    strings: the proxy, its bypass list, the PAC address."""
    value = struct.pack("<III", 0x46, 0, flags)
    for text in (proxy, bypass, script):
        value += struct.pack("<I", len(text)) + text.encode("ascii")
    return value.hex().upper()


def install(wine, exe, pages, cert, base, cwd, windows_base=None, share="game"):
    """One install by the console runner; (exit code, what it said)."""
    os.makedirs(base, exist_ok=True)
    reg(wine, "delete", r"HKCU\Software\SAMP", "/f")
    run = subprocess.run([wine, exe, pages + share + "/modpack_Zelvar.7z/file", winepath(wine, cert),
                          windows_base or winepath(wine, base)],
                         cwd=cwd, capture_output=True, timeout=300)
    output = run.stdout.decode("utf-8", "replace")
    print(output.strip()[-2000:])
    if run.returncode != 0:
        print(run.stderr.decode("utf-8", "replace")[-800:])
    return run.returncode, output


def check_installed(what, files, base, code, output):
    install_folder = os.path.join(base, "SAMP Zelvar")
    same = all(os.path.isfile(os.path.join(install_folder, name))
               and open(os.path.join(install_folder, name), "rb").read() == data for name, data in files.items())
    return check(what, code == 0 and output.strip().endswith("installed") and same, f"exit {code}: {output[-800:]}")


def unhandled_failure(wine, exe, work, cwd):
    """An exception let out of an event handler: the program says what it was on standard error and
    ends as a crash (a fail-fast exception, not an exit code of its own), leaving no file behind."""
    script = os.path.join(work, "throw.bat")
    with open(script, "w", newline="\r\n") as f:
        f.write(f'@"{winepath(wine, exe)}" --throw-in-the-event-loop\n@echo exit code %ERRORLEVEL%\n')
    run = subprocess.run([wine, "cmd", "/c", winepath(wine, script)], cwd=cwd, capture_output=True, timeout=120)
    said = run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")
    code = said.rsplit("exit code ", 1)[-1].split()[0] if "exit code " in said else ""
    # STATUS_FAIL_FAST_EXCEPTION, or STATUS_STACK_BUFFER_OVERRUN where fail-fast is not to be had.
    crash_codes = (str(0xC0000602 - (1 << 32)), str(0xC0000409 - (1 << 32)))
    check("an exception out of an event handler ends as a crash, its words on standard error",
          code in crash_codes and "Zelvar Installer ends on an unhandled failure: " in said
          and "the disk went away" in said and os.listdir(cwd) == [], f"exit code {code!r}: {said[-600:]}")
    os.remove(script)


def drive_root(wine, exe, pages, cert, work, cwd, files):
    """A drive whose root takes folders but no files (C:\\ for a standard user) as the base: a
    read-only file system with writable folders in it, as Wine's drive R: (root only)."""
    drive = os.path.join(work, "drive")
    os.makedirs(drive)
    mounts = []

    def mount(*args):
        return subprocess.run(["mount", *args], capture_output=True).returncode == 0

    try:
        if not mount("-t", "tmpfs", "-o", "size=1m", "tmpfs", drive):
            print("skip the drive root: a file system cannot be mounted here (not root)")
            return
        mounts.append(drive)
        for name in ("downloads", "SAMP Zelvar"):
            os.makedirs(os.path.join(drive, name))
            if mount("-t", "tmpfs", "-o", "size=64m", "tmpfs", os.path.join(drive, name)):
                mounts.append(os.path.join(drive, name))
        read_only = mount("-o", "remount,ro", drive)
        letter = os.path.join(env["WINEPREFIX"], "dosdevices", "r:")
        if os.path.lexists(letter):
            os.remove(letter)
        os.symlink(drive, letter)
        code, output = install(wine, exe, pages, cert, drive, cwd, "R:\\")
        check_installed("an install on a drive root that takes no files", files, drive, code, output)
        check("... in R:\\SAMP Zelvar, nothing written in the root", read_only and len(mounts) == 3
              and sorted(os.listdir(drive)) == ["SAMP Zelvar", "downloads"], str(os.listdir(drive)))
        text = reg_export(wine, r"HKCU\Software\SAMP", os.path.join(work, "drive.reg"))
        check("... and the registry names R:\\SAMP Zelvar\\gta_sa.exe",
              '"gta_sa_exe"="R:\\\\SAMP Zelvar\\\\gta_sa.exe"' in text, text[-300:])
    finally:
        for folder in reversed(mounts):
            subprocess.run(["umount", folder], capture_output=True)

HTTP2_SERVER = """
    location = /file/game/modpack_Zelvar.7z/file {{ default_type "text/html; charset=utf-8"; alias {work}/page.html; }}
    location = /archive/game {{ default_type application/x-7z-compressed; alias {archive}; }}
"""


def over_http2(wine, exe, archives, cert, key, work, cwd, files):
    """A whole install from a real nginx that offers HTTP/2: every request is answered over it, and
    carries the browser's User-Agent (the one in pipeline/download/http_transfer.h)."""
    folder = os.path.join(work, "h2")
    os.makedirs(folder)
    port = nginx_server.free_port()
    with open(os.path.join(folder, "page.html"), "w") as f:
        f.write(f'<a class="input popsok" id="downloadButton" href="https://download@127.0.0.1:{port}/archive/game">x</a>')
    server = nginx_server.start(folder, port, cert, key,
                                HTTP2_SERVER.format(work=folder, archive=os.path.join(archives, "game.7z")),
                                http=f"log_format seen '$server_protocol|$http_user_agent|$uri'; access_log {folder}/access.log seen;",
                                http2=True)
    # Schannel offers ALPN from Windows 8.1 on; the prefix says Windows 7 unless told otherwise.
    app_version = "HKCU\\Software\\Wine\\AppDefaults\\" + os.path.basename(exe)
    reg(wine, "add", app_version, "/v", "Version", "/d", "win81", "/f")
    try:
        base = os.path.join(work, "over http2")
        code, output = install(wine, exe, f"https://127.0.0.1:{port}/file/", cert, base, cwd)
        check_installed("an install from a server that offers HTTP/2", files, base, code, output)
    finally:
        reg(wine, "delete", app_version, "/f")
        server.terminate()
        server.wait(timeout=10)
    seen = open(os.path.join(folder, "access.log")).read().splitlines()
    agent = re.search(r'UserAgent\[\] =\s*"([^"]+)"', open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                                     "pipeline", "download", "http_transfer.h")).read())[1]
    check("... the page and the archive came over HTTP/2, with the browser's User-Agent",
          [line.split("|")[2] for line in seen] == ["/file/game/modpack_Zelvar.7z/file", "/archive/game"]
          and all(line.startswith("HTTP/2.0|" + agent + "|") for line in seen), "\n".join(seen))


def record_held(wine, exe, work, cwd):
    """The download's record held open by another program (as an antivirus or the indexer holds a
    file) while it is rewritten: a short hold is waited out, a long one refuses the rewrite in about
    a second, and once it is let go the next rewrite goes through."""
    folder = os.path.join(work, "held")
    os.makedirs(folder)
    result = subprocess.run([wine, exe, "--record-held", winepath(wine, folder)], cwd=cwd, capture_output=True,
                            text=True, encoding="utf-8", errors="replace", timeout=120)
    lines = [line.strip() for line in result.stdout.splitlines() if line.strip()]
    written = [line for line in lines if line.startswith(("written", "refused"))]
    check("the record held by another program: three rewrites reported", result.returncode == 0 and len(written) == 3,
          "\n".join(lines) + result.stderr[-300:])
    if len(written) == 3:
        check("a short hold is waited out", written[0].startswith("written") and written[0].endswith("reads \"v2\""),
              written[0])
        took = int(written[1].split(" after ")[1].split(" ms")[0]) if " after " in written[1] else -1
        check("a long hold refuses the rewrite within seconds, the old record kept",
              written[1].startswith("refused") and 0 <= took < 3000 and written[1].endswith("reads \"v2\""), written[1])
        check("let go, the next rewrite goes through", written[2].startswith("written")
              and written[2].endswith("reads \"v4\""), written[2])


def main():
    wine, exe, share_server, work = sys.argv[1:5]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    cwd = os.path.join(work, "cwd")
    files = {"gta_sa.exe": os.urandom(200000), "samp.exe": b"MZ client stand-in",
             "modloader/Zelvar/citește-mă.txt": "Modpack Zelvar\n".encode(), "models/gta3.img": os.urandom(900000)}
    os.makedirs(cwd)
    for name in PROXY_VARIABLES:  # the environment would win over the system's settings
        os.environ.pop(name, None)
    # A run that was ended half-way may have left the system's proxy set in the prefix.
    reg(wine, "delete", CONNECTIONS, "/v", "DefaultConnectionSettings", "/f")
    archives, cert, key = make_share(work, files)
    record_held(wine, exe, work, cwd)
    # The first download of the archive drops half-way: the install must go on from there.
    server = subprocess.Popen([sys.executable, share_server, "--archives", archives, "--cert", cert, "--key", key,
                               "--drop-first"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    proxies = []
    try:
        pages = json.loads(server.stdout.readline())["pages"]
        base = os.path.join(work, "Jocuri ăîșț cu spații")
        code, output = install(wine, exe, pages, cert, base, cwd)
        check_installed("the install ends in success", files, base, code, output)
        check("the dropped download was resumed", "(încercarea 2 din 6)" in output, output[-500:])
        check("the archive and its emptied downloads folder are deleted", code == 0
              and not os.path.exists(os.path.join(base, "downloads")))
        check("nothing is written in the working folder", os.listdir(cwd) == [], str(os.listdir(cwd)))
        details = [line for line in output.splitlines() if line.startswith("details: ")]
        check("the run's details name Windows' version and the base folder's file system",
              any("run: Zelvar Installer 1.0.0 on Windows " in line for line in details)
              and any("run: base folder" in line and " on " in line and " with " in line for line in details)
              and any("run: run ended: success" in line for line in details), "\n".join(details[:6]))
        check_registry(wine, work, os.path.join(base, "SAMP Zelvar"))

        # Names Windows forbids, written by 7-Zip under other names, and two names that differ only
        # in case: the check after the extraction looks for what 7-Zip wrote, and warns of nothing.
        odd = {"CON": b"con", "NUL.txt": b"nul", "a:b.txt": b"colon", "dot.": b"dot", "space ": b"space",
               "q?.txt": b"question", "modloader/README.txt": b"r" * 5, "modloader/Readme.txt": b"R" * 1000}
        source = os.path.join(work, "odd names")
        for name, data in dict(files, **odd).items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        subprocess.run(["7zz", "a", "-bd", "-mx1", os.path.join(archives, "odd.7z"), "."], cwd=source, check=True,
                       stdout=subprocess.DEVNULL)
        odd_base = os.path.join(work, "odd names base")
        code, output = install(wine, exe, pages, cert, odd_base, cwd, share="odd")
        written = os.path.join(odd_base, "SAMP Zelvar")
        check_installed("an archive with names Windows forbids and a case pair installs", files, odd_base, code, output)
        check("... with no warning of files taken away", "warning:" not in output, output[-800:])
        check("... 7-Zip's names on disk (_CON, _NUL.txt, a_b.txt, dot_, space_, q_.txt, the later of the pair)",
              all(os.path.isfile(os.path.join(written, name)) for name in
                  ("_CON", "_NUL.txt", "a_b.txt", "dot_", "space_", "q_.txt"))
              and [open(os.path.join(written, "modloader", name), "rb").read() for name in os.listdir(
                  os.path.join(written, "modloader")) if name.lower() == "readme.txt"] == [b"R" * 1000],
              str(sorted(os.listdir(written))))

        # A home folder as base: its Downloads is "downloads" to Windows. The player's own archive
        # there is left alone and named; their folder is used, and stays after the install.
        home = os.path.join(work, "Ion")
        theirs = os.path.join(home, "Downloads", "modpack Zelvar.7z")
        os.makedirs(os.path.dirname(theirs))
        with open(theirs, "wb") as f:
            f.write(b"saved by the browser")
        code, output = install(wine, exe, pages, cert, home, cwd)
        check("the player's own archive in Downloads is named and left alone", code == 1
              and "\\modpack Zelvar.7z was not made by the installer" in output
              and open(theirs, "rb").read() == b"saved by the browser", output[-600:])
        os.remove(theirs)
        code, output = install(wine, exe, pages, cert, home, cwd)
        check_installed("... moved away, the install goes through", files, home, code, output)
        check("... and the player's Downloads folder stays", sorted(os.listdir(home)) == ["Downloads", "SAMP Zelvar"]
              and os.listdir(os.path.join(home, "Downloads")) == [], str(os.listdir(home)))

        drive_root(wine, exe, pages, cert, work, cwd, files)
        unhandled_failure(wine, exe, work, cwd)

        # An archive large enough to come in pieces on several connections at once, each written
        # at its place in the one file (which may have holes meanwhile).
        big_files = dict(files, **{"models/big.img": os.urandom(40 << 20)})
        big_source = os.path.join(work, "big-source")
        for name, data in big_files.items():
            os.makedirs(os.path.dirname(os.path.join(big_source, name)), exist_ok=True)
            with open(os.path.join(big_source, name), "wb") as f:
                f.write(data)
        subprocess.run(["7zz", "a", "-bd", "-mx0", os.path.join(archives, "big.7z"), "."], cwd=big_source, check=True,
                       stdout=subprocess.DEVNULL)
        big_base = os.path.join(work, "Mare")
        code, output = install(wine, exe, pages, cert, big_base, cwd, share="big")
        check_installed("a 40 MB archive in pieces installs", big_files, big_base, code, output)
        check("... fetched on more than one connection", any("in pieces: up to 4 connections" in line for line in
                                                             output.splitlines()), output[-1500:])

        # Through the system's proxy: each case with a proxy (and a PAC address) of its own.
        cases = [("a manual proxy", 2, "PROXY 127.0.0.1:{port}", True),
                 ("a PAC script naming the proxy", 4, "PROXY 127.0.0.1:{port}", True),
                 ("a PAC script answering DIRECT", 4, "DIRECT", False)]
        page_port = pages.split(":")[2].split("/")[0]
        for number, (what, flags, pac_result, proxied) in enumerate(cases):
            proxy = ConnectProxy(pac_result)
            proxies.append(proxy)
            address = f"127.0.0.1:{proxy.port}"
            settings = connection_settings(1 | flags, address if flags == 2 else "", "",
                                           f"http://{address}/proxy.pac" if flags == 4 else "")
            reg(wine, "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", settings, "/f")
            case_base = os.path.join(work, f"through the system {number}")
            code, output = install(wine, exe, pages, cert, case_base, cwd)
            check_installed(f"an install with {what}", files, case_base, code, output)
            carried = list(proxy.requests)
            expected = [f"GET http://127.0.0.1:{page_port}/", "CONNECT 127.0.0.1:"] if proxied else []
            check(f"... the proxy carried {'the page and the archive' if proxied else 'nothing'}",
                  len(carried) == len(expected) and all(c.startswith(e) for c, e in zip(carried, expected)),
                  str(carried))
            if flags == 4:
                check("... Wine's WinHTTP fetched and ran the PAC script", proxy.pac_requests >= 1,
                      f"{proxy.pac_requests} requests for the script")
        reg(wine, "delete", CONNECTIONS, "/v", "DefaultConnectionSettings", "/f")

        over_http2(wine, exe, archives, cert, key, work, cwd, files)

        # A certificate whose revocation list cannot be fetched (nothing answers at its address):
        # the revocation check is made as far as it can be, and the install goes on.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        crl_url = f"http://127.0.0.1:{closed.getsockname()[1]}/authority.crl"
        closed.close()
        authority, issued, issued_key = make_issued_certificate(work, crl_url)
        issued_server = subprocess.Popen([sys.executable, share_server, "--archives", archives, "--cert", issued,
                                          "--key", issued_key], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            issued_pages = json.loads(issued_server.stdout.readline())["pages"]
            revocation_base = os.path.join(work, "revocation unknown")
            code, output = install(wine, exe, issued_pages, authority, revocation_base, cwd)
            check_installed("an install whose certificate's revocation list cannot be fetched", files, revocation_base,
                            code, output)
        finally:
            issued_server.stdin.close()
            issued_server.wait(timeout=10)
    finally:
        reg(wine, "delete", CONNECTIONS, "/v", "DefaultConnectionSettings", "/f")
        for proxy in proxies:
            proxy.stop()
        server.stdin.close()
        log = server.stdout.read()
        server.wait(timeout=10)
    check("the second request went on from the bytes on disk", "resumed game from " in log, log)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
