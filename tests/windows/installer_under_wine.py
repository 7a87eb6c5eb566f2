#!/usr/bin/env python3
"""One whole install by the real zelvar-installer.exe under Wine, driven like a player does it,
on a virtual X display (Xvfb): the window opens with its title, the folder is chosen through the
real folder dialog, the install runs against scripts/share_server.py (the archive over HTTPS,
the test certificate trusted through ZELVAR_TRUSTED_CA, the first download dropped half-way),
then: the files are in the chosen folder, Wine's registry holds the game's path, the archive is
gone, the success card shows, and its first button starts the archive's samp.exe (a small Windows
program built for the test) in the install folder. A screenshot of every card is kept.

  installer_under_wine.py <wine> <installer folder> <share_server.py> <client stand-in .exe>
                          <work folder>
Needs WINEPREFIX (a prefix of its own, with Wine's X11 driver) and WINESERVER. Closes with "N passed, N failed".
"""
import json
import re
import os
import shutil
import signal
import subprocess
import sys
import time

from wine_install import check, check_registry, make_share, summary, winepath

TITLE = "Modpack Zelvar Installer by Travenor"
# The folder dialog: Wine's folder picker shows its own title ("Select Folder") over the one asked for.
DIALOG_TITLES = ("Selectează locația unde instalezi Zelvar", "Select Folder")
BASE_NAME = "Jocuri ăîșț cu spații"
# Colours of the controls the test presses (the screen's theme).
GREEN = (0x05, 0x96, 0x69)      # the download button, once a folder is chosen
BLUE = (0x25, 0x63, 0xEB)       # the success card's button that starts the client
RED = (0x96, 0x07, 0x05)        # the success card's close button
FOLDER_BOX = (320, 213)         # the folder box, in window coordinates (the first card)

# Two faults of Wine 8.0 (not of Windows), worked around for this test only:
# - its HLSL compiler rejects Qt Quick's Direct3D 11 shaders (nothing is drawn): OpenGL instead;
# - the host's colour emoji font (a bitmap-only font) makes Qt's font engine crash in
#   QWindowsFontEngine::getCMap (Wine's outline metrics for it point outside the structure), and
#   Wine offers it even when fontconfig rejects it: Wine sees only the fonts of a folder made here.
#   (Windows itself has Segoe UI Emoji; here emoji are drawn as boxes.)
HOST_FONTS = ["/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
              "/usr/share/fonts/truetype/noto/NotoSans-SemiBold.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Medium.ttf",
              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"]
FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>{fonts}</dir><cachedir>{cache}</cachedir></fontconfig>
"""

# Every Wine command of the test (also those of wine_install) sees the same settings.
env = os.environ
installer = None


def wait_for(what, condition, timeout):
    """Polls condition until it returns something true; None after the timeout or once the
    installer has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if installer is not None and installer.poll() is not None:
            result = condition()
            if not result:
                print(f"... the installer ended (exit code {installer.returncode}) before {what}", flush=True)
            return result
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    print(f"... gave up waiting for {what} after {timeout} s", flush=True)
    return None


def run(*command, **kwargs):
    return subprocess.run(list(command), env=env, capture_output=True, text=True, timeout=120, **kwargs)


def find_window(name):
    out = run("xdotool", "search", "--onlyvisible", "--name", "^" + name + "$").stdout.split()
    return out[0] if out else None


def find_dialog():
    for title in DIALOG_TITLES:
        window = find_window(title)
        if window:
            return window
    return None


def window_geometry(window):
    values = dict(line.split("=", 1) for line in run("xdotool", "getwindowgeometry", "--shell", window).stdout.split())
    if not {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
        return None  # the window is gone
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot(folder, name):
    path = os.path.join(folder, name + ".png")
    run("import", "-window", "root", path)
    print(f"screenshot {path}", flush=True)
    return path


def pixels_of_window(window):
    """The window's pixels as rows of (r, g, b), read from the root window."""
    geometry = window_geometry(window)
    if geometry is None:
        return 0, 0, b""
    x, y, width, height = geometry
    data = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "ppm:-"], env=env,
                          capture_output=True, timeout=60).stdout
    # P6\n<w> <h>\n<max>\n<bytes>
    fields, offset = [], 0
    while len(fields) < 4:
        while data[offset:offset + 1].isspace():
            offset += 1
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    w, h = int(fields[1]), int(fields[2])
    body = data[offset + 1:]
    return w, h, body


def find_colour(window, colour, tolerance=6, least=100):
    """A point (window coordinates) inside the widest run of the colour, if at least `least` pixels wide."""
    w, h, body = pixels_of_window(window)
    def channel(c):
        low, high = bytes([max(0, c - tolerance)]), bytes([min(255, c + tolerance)])
        return b"[" + re.escape(low) + b"-" + re.escape(high) + b"]"
    pattern = re.compile(b"(?:" + b"".join(channel(c) for c in colour) + b"){%d,}" % least, re.DOTALL)
    best = None
    for y in range(h):
        row = body[y * w * 3:(y + 1) * w * 3]
        for match in pattern.finditer(row):
            start = match.start() + (-match.start()) % 3
            length = (match.end() - start) // 3
            if length >= least and (best is None or length > best[2]):
                best = (start // 3, y, length)
    if best is None:
        return None
    # Middle of the run, a few rows below its first row: inside the control.
    return best[0] + best[2] // 2, best[1] + 6


def click(window, point):
    run("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]))
    run("xdotool", "click", "1")


def main():
    wine, installer_folder, share_server, client_stand_in, work = sys.argv[1:6]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    shots = os.path.join(work, "screenshots")
    cwd = os.path.join(work, "cwd")
    for folder in (shots, cwd):
        os.makedirs(folder)
    files = {"gta_sa.exe": os.urandom(300000), "samp.exe": open(client_stand_in, "rb").read(),
             "modloader/Zelvar/citește-mă.txt": "Modpack Zelvar\n".encode(), "models/gta3.img": os.urandom(6 << 20)}
    archives, cert, key = make_share(work, files)
    base = os.path.join(work, BASE_NAME)
    os.makedirs(base)
    fonts = os.path.join(work, "fonts")
    os.makedirs(fonts)
    for font in HOST_FONTS:
        if os.path.exists(font):
            os.symlink(font, os.path.join(fonts, os.path.basename(font)))
    with open(os.path.join(work, "fonts.conf"), "w") as f:
        f.write(FONTS_CONF.format(fonts=fonts, cache=os.path.join(work, "fontcache")))
    env["FONTCONFIG_FILE"] = os.path.join(work, "fonts.conf")
    env["QSG_RHI_BACKEND"] = "opengl"
    install = os.path.join(base, "SAMP Zelvar")

    # A display of its own; Xvfb writes its number once it is ready, then a line end in a write of
    # its own: the pipe stays open up to that line end, or Xvfb ends on the failed write.
    read_end, write_end = os.pipe()
    xvfb_log = os.path.join(work, "xvfb.log")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(xvfb_log, "w"))
    os.close(write_end)
    announced = b""
    while not announced.endswith(b"\n"):
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        announced += chunk
    os.close(read_end)
    if not check("the virtual display starts", announced.strip().isdigit() and xvfb.poll() is None,
                 open(xvfb_log).read()[-500:]):
        xvfb.kill()
        return finish(shots)
    env["DISPLAY"] = ":" + announced.decode().strip()
    server = subprocess.Popen([sys.executable, share_server, "--archives", archives, "--cert", cert, "--key", key,
                               "--rate", str(3 << 20), "--drop-first"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    global installer
    try:
        pages = json.loads(server.stdout.readline())["pages"]
        run(wine, "reg", "delete", r"HKCU\Software\SAMP", "/f")
        # Wine keeps the fonts it once saw in the prefix: only those of the folder above count.
        run(wine, "reg", "delete", r"HKCU\Software\Wine\Fonts\Cache", "/f")
        # A crash prints its backtrace into the log instead of opening Wine's crash window.
        run(wine, "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0",
            "/f")
        env["ZELVAR_SHARE_PAGE_URL"] = pages + "game/modpack_Zelvar.7z/file"
        env["ZELVAR_TRUSTED_CA"] = winepath(wine, cert)
        exe = os.path.join(os.path.abspath(installer_folder), "zelvar-installer.exe")
        log = open(os.path.join(work, "installer.log"), "w")
        installer = subprocess.Popen([wine, exe], cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)

        window = wait_for("the installer's window", lambda: find_window(TITLE), 180)
        if not check("the window opens with its title", window is not None,
                     open(os.path.join(work, "installer.log")).read()[-2000:] +
                     (f"\nXvfb ended (exit code {xvfb.returncode}): " + open(xvfb_log).read()[-500:]
                      if xvfb.poll() is not None else "")):
            return finish(shots)
        geometry = window_geometry(window) or (0, 0, 0, 0)
        check("the window is 600 x 490", geometry[2:] == (600, 490), str(geometry))
        # Drawn: the first step's blue badge is on screen.
        wait_for("the first frame", lambda: find_colour(window, (0x3B, 0x82, 0xF6), 10, 20), 60)
        screenshot(shots, "01-start")

        click(window, FOLDER_BOX)
        dialog = wait_for("the folder dialog", lambda: find_dialog(), 60)
        if not check("the folder box opens the folder dialog", dialog is not None):
            return finish(shots)
        screenshot(shots, "02-folder-dialog")
        choose_folder(wine, dialog, base)
        gone = wait_for("the dialog to close", lambda: find_dialog() is None, 30)
        check("the folder dialog closes", gone)
        button = wait_for("the download button to turn green", lambda: find_colour(window, GREEN), 30)
        screenshot(shots, "03-folder-chosen")
        if not check("choosing the folder readies the download button", button is not None):
            return finish(shots)

        click(window, button)
        archive = os.path.join(cwd, "downloads", "modpack Zelvar.7z")
        wait_for("the download", lambda: os.path.exists(archive) and os.path.getsize(archive) > (1 << 20), 60)
        screenshot(shots, "04-downloading")
        # The whole archive is on disk: the extraction comes next.
        size = os.path.getsize(os.path.join(archives, "game.7z"))
        wait_for("the extraction", lambda: not os.path.exists(archive) or os.path.getsize(archive) == size, 120)
        screenshot(shots, "05-extracting")
        open_button = wait_for("the success card", lambda: find_colour(window, BLUE), 180)
        screenshot(shots, "06-success")
        check("the success card shows", open_button is not None, open(os.path.join(work, "installer.log")).read()[-2000:])
        for name, data in files.items():
            path = os.path.join(install, name)
            check(f"{name} is in the chosen folder", os.path.isfile(path) and open(path, "rb").read() == data)
        check("the archive is deleted", not os.path.exists(archive) and os.path.isdir(os.path.dirname(archive)))
        check_registry(wine, work, install)
        if open_button is None:
            return finish(shots)

        click(window, open_button)
        marker = os.path.join(install, "client-started.txt")
        started = wait_for("the client", lambda: os.path.exists(marker) and open(marker, "rb").read().count(b"\n") >= 2,
                           60)
        lines = open(marker, encoding="utf-8").read().splitlines() if started else []
        check("the client starts in the install folder", lines[:1] == [winepath(wine, install)], str(lines))
        screenshot(shots, "07-client-started")

        close_button = find_colour(window, RED)
        check("the close button is there", close_button is not None)
        if close_button:
            click(window, close_button)
            try:
                installer.wait(timeout=60)
            except subprocess.TimeoutExpired:
                pass
            check("the close button ends the program with exit code 0", installer.returncode == 0,
                  str(installer.returncode))
    finally:
        server.stdin.close()
        served = server.stdout.read()
        server.wait(timeout=10)
        if installer and installer.poll() is None:
            os.killpg(installer.pid, signal.SIGKILL)
            installer.wait(timeout=10)
        run(os.environ.get("WINESERVER", "wineserver"), "-k")
        xvfb.terminate()
        xvfb.wait(timeout=10)
    check("the dropped download went on from the bytes on disk", "resumed game from " in served, served)
    return finish(shots)


def choose_folder(wine, dialog, folder):
    """Types the folder's Windows path into the dialog's name box (through the clipboard: the
    path holds letters no keyboard layout of the X server has) and confirms it."""
    path = winepath(wine, folder)
    clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-loops", "1"], stdin=subprocess.PIPE, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clip.stdin.write(path.encode())
    clip.stdin.close()
    run("xdotool", "windowfocus", "--sync", dialog)
    run("xdotool", "key", "ctrl+a")
    run("xdotool", "key", "ctrl+v")
    try:
        clip.wait(timeout=10)
    except subprocess.TimeoutExpired:
        clip.kill()
    screenshot(os.path.dirname(folder) + "/screenshots", "02b-folder-typed")
    run("xdotool", "key", "Return")


def finish(shots):
    print(f"screenshots in {shots}")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
