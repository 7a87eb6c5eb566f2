#!/usr/bin/env python3
"""One whole install by the one file players download ("Zelvar Installer.exe"), copied alone into a
folder of its own, under Wine, driven like a player does it on a virtual X display (Xvfb): the
one file puts the program in place and starts it, the window opens with its title and is drawn
(Qt Quick's software renderer: no graphics setting is made), the folder is chosen through the
real folder dialog, the install runs against scripts/share_server.py (the archive over HTTPS, the
test certificate trusted through ZELVAR_TRUSTED_CA, the first download dropped half-way) with the
archive under the chosen folder; then: the files are in the chosen folder, Wine's registry holds
the game's path, the archive and its emptied downloads folder are gone, nothing was written beside
the one file, the success card shows, and its first button starts the archive's samp.exe (a small
Windows program built for the test) in the install folder. A screenshot of every card is kept.

  installer_under_wine.py <wine> <one file> <share_server.py> <client stand-in .exe> <probe .exe>
                          <work folder>
Needs WINEPREFIX (a prefix of its own, with Wine's X11 driver) and WINESERVER. Closes with "N passed, N failed".
"""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import click, env, find_colour, find_window, run, screenshot, start_display, wait_for as wait_until  # noqa: E402
from desktop import text_line_centres_in_box, text_lines_in_box, window_geometry  # noqa: E402
from wine_install import check, check_registry, make_share, prepare_desktop_prefix, program_processes, summary  # noqa: E402
from wine_install import UnexpectedBox, program_folder, reg, reg_export, save_alone, use_profile, wait_without_boxes, winepath  # noqa: E402

TITLE = "Modpack Zelvar Installer by Travenor"
# The folder dialog: Wine's folder picker shows its own title ("Select Folder") over the one asked for.
DIALOG_TITLES = ("Selectează locația unde instalezi Zelvar", "Select Folder")
BASE_NAME = "Jocuri ăîșț cu spații"
PROFILE = "C:\\Profiles\\Ștefan Țugui"
# Colours of the controls the test presses (the screen's theme).
GREEN = (0x05, 0x96, 0x69)      # the download button, once a folder is chosen
BLUE = (0x25, 0x63, 0xEB)       # the success card's button that starts the client
RED = (0x96, 0x07, 0x05)        # the success card's close button
ERROR = (0xB9, 0x1C, 0x1C)      # a failure's banner
FOLDER_BOX = (320, 213)         # the folder box, in window coordinates (the first card)

program = None  # the installer's process, once the one file has started it


def wait_for(what, condition, timeout):
    return wait_until(what, condition, timeout, program)


def find_dialog():
    for title in DIALOG_TITLES:
        window = find_window(title)
        if window:
            return window
    return None


def main():
    global program
    wine, one_file, share_server, client_stand_in, probe, work = sys.argv[1:7]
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
    install = os.path.join(base, "SAMP Zelvar")
    one_file = save_alone(one_file, work)
    saved = os.path.dirname(one_file)

    xvfb, xvfb_log = start_display(work)
    if not check("the virtual display starts", xvfb is not None, open(xvfb_log).read()[-500:]):
        return finish(shots)
    server = subprocess.Popen([sys.executable, share_server, "--archives", archives, "--cert", cert, "--key", key,
                               "--rate", str(3 << 20), "--drop-first"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    wrapper = None
    try:
        pages = json.loads(server.stdout.readline())["pages"]
        prepare_desktop_prefix(wine, work)
        # A player whose profile path holds ș, ț and a space: the one file's copy and 7-Zip's
        # temporary copy go there.
        local, temp = use_profile(wine, PROFILE)
        for folder in glob.glob(os.path.join(temp, "*")):
            shutil.rmtree(folder, ignore_errors=True)  # 7-Zip's copies of earlier runs
        reg(wine, "delete", r"HKCU\Software\SAMP", "/f")
        env["ZELVAR_SHARE_PAGE_URL"] = pages + "game/modpack_Zelvar.7z/file"
        env["ZELVAR_TRUSTED_CA"] = winepath(wine, cert)
        log = open(os.path.join(work, "installer.log"), "w")
        # Started from another folder: the one file starts the program in its own.
        wrapper = subprocess.Popen([wine, one_file], cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        started = wait_without_boxes(wine, probe, "the program", program_processes, 180, wrapper)
        if started:
            program = WineProcess(started[0])
        wrapper.wait(timeout=180)
        check("the one file starts the program from its copy and ends", started and wrapper.returncode == 0,
              f"exit code {wrapper.returncode}: " + open(os.path.join(work, "installer.log")).read()[-2000:])
        folder = program_folder(wine, probe)
        check("the program runs in the one file's folder", folder == winepath(wine, saved), folder)
        check("... from its copy under the profile's local application data (Ștefan Țugui)",
              started and (PROFILE + "\\AppData\\Local\\Zelvar Installer\\").lower()
              in open(f"/proc/{started[0]}/cmdline", "rb").read().decode(errors="replace").lower()
              and os.path.isdir(os.path.join(local, "Zelvar Installer")),
              open(f"/proc/{started[0]}/cmdline", "rb").read().decode(errors="replace") if started else "")
        window = wait_for("the installer's window", lambda: find_window(TITLE), 180)
        if not check("the window opens with its title", window is not None,
                     open(os.path.join(work, "installer.log")).read()[-2000:] +
                     (f"\nXvfb ended (exit code {xvfb.returncode}): " + open(xvfb_log).read()[-500:]
                      if xvfb.poll() is not None else "")):
            return finish(shots)
        geometry = window_geometry(window) or (0, 0, 0, 0)
        check("the window is 600 x 490", geometry[2:] == (600, 490), str(geometry))
        # Drawn by the software renderer: the first step's blue badge is on screen.
        drawn = wait_for("the first frame", lambda: find_colour(window, (0x3B, 0x82, 0xF6), 10, 20), 60)
        screenshot(shots, "01-start")
        check("the window is drawn", drawn is not None)
        lines = text_lines_in_box(window, (0x00, 0x5E, 0x9E))
        check("the welcome banner's text is on two lines", lines == 2, f"{lines} lines")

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

        # A press that fails first (a file where the game's folder goes): the banner's last line
        # copies the run's details, and the banner stays.
        with open(install, "w") as blocker:
            blocker.write("in the way")
        click(window, button)
        failed = wait_for("the failure banner", lambda: find_colour(window, ERROR), 60)
        screenshot(shots, "03b-failed")
        lines = text_line_centres_in_box(window, ERROR) if failed else []
        if check("a failed press shows its banner", lines, open(os.path.join(work, "installer.log")).read()[-2000:]):
            subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=env, timeout=10)
            click(window, lines[-1])
            copied = wait_for("the details on the clipboard", lambda: clipboard_text(), 20) or ""
            screenshot(shots, "03c-details-copied")
            check("a click on the banner's last line puts the run's details on the clipboard",
                  "failure kind: folder" in copied and "Windows" in copied and "base folder" in copied, copied[-1500:])
            check("... and the banner stays", find_colour(window, ERROR) is not None)
        os.remove(install)

        click(window, button)
        archive = os.path.join(base, "downloads", "modpack Zelvar.7z")
        downloading = wait_for("the download", lambda: os.path.exists(archive) and os.path.getsize(archive) > (1 << 20),
                               60)
        screenshot(shots, "04-downloading")
        check("the archive is downloaded under the chosen folder", downloading)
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
        check("the archive and its emptied folder are gone", not os.path.exists(os.path.dirname(archive)))
        check("7-Zip ran from its copy in the profile's temporary folder",
              glob.glob(os.path.join(temp, "*", "7za.exe")), str(os.listdir(temp)))
        check("nothing was written beside the one file", os.listdir(saved) == [os.path.basename(one_file)],
              str(os.listdir(saved)))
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
            # The program's exit code, read by a Windows program that waits for it.
            waiter = subprocess.Popen([wine, probe, "exit-code", "zelvar-installer.exe"], env=env,
                                      stdout=subprocess.PIPE, text=True)
            check("its exit code can be watched", waiter.stdout.readline().strip() == "waiting")
            click(window, close_button)
            try:
                said = waiter.communicate(timeout=60)[0].strip()
            except subprocess.TimeoutExpired:
                waiter.kill()
                said = "no end within 60 s"
            check("the close button ends the program with exit code 0", said == "exit code 0", said)
        check_removal(wine, probe, work, install)
    except UnexpectedBox as box:
        check("no message box the test did not expect", False, str(box))
    finally:
        server.stdin.close()
        served = server.stdout.read()
        server.wait(timeout=10)
        for pid in program_processes():
            os.kill(pid, signal.SIGKILL)
        run(os.environ.get("WINESERVER", "wineserver"), "-k")
        xvfb.terminate()
        xvfb.wait(timeout=10)
    check("the dropped download went on from the bytes on disk", "resumed game from " in served, served)
    return finish(shots)


UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelvarSAMP"


def read_key(wine, work, key):
    """A registry key's values as Wine's export writes them (name: raw value); {} when it is gone."""
    # By a name in the folder it runs in: no winepath to start beside it on every look.
    text = reg_export(wine, key, "key.reg", cwd=work)
    values = {}
    for line in text.splitlines():
        if line.startswith('"') and '"=' in line:
            name, value = line[1:].split('"=', 1)
            values[name] = value
    return values


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def check_removal(wine, probe, work, install):
    """What the install leaves for players to find and remove the game (shortcuts, the Apps &
    features entry, the removal program), and the removal: a copy elsewhere refuses; the real one
    takes the folder (with a file the player added), the shortcuts, the entry and the client's
    value; a value that points elsewhere stays."""
    folder = winepath(wine, install)
    client = folder + "\\samp.exe"
    for where in ("programs", "desktop"):
        said = subprocess.run([wine, probe, "shortcut", where, "SAMP Zelvar"], env=env, capture_output=True, text=True,
                              timeout=120)
        check(f"the {where} shortcut starts samp.exe in the install folder",
              said.returncode == 0 and said.stdout.splitlines()[:2] == [client, folder], said.stdout)
    entry = read_key(wine, work, UNINSTALL_KEY)
    removal = folder + "\\uninstall.exe"
    size_kb = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(install) for f in fs) // 1024
    estimated = int(entry.get("EstimatedSize", "dword:0").split(":")[1], 16)
    check("Apps & features lists SAMP Zelvar with its values",
          entry.get("DisplayName") == '"SAMP Zelvar"' and entry.get("Publisher") == '"Travenor"'
          and entry.get("DisplayVersion") == '"1.0.0"' and entry.get("InstallLocation") == reg_string(folder)
          and entry.get("DisplayIcon") == reg_string(client + ",0") and entry.get("NoModify") == "dword:00000001"
          and entry.get("NoRepair") == "dword:00000001" and entry.get("UninstallString") == reg_string(f'"{removal}"')
          and abs(estimated - size_kb) <= size_kb // 10 + 1, str(entry))
    marker = os.path.join(install, "zelvar-installer.folder")
    marked = open(marker).read().splitlines() if os.path.isfile(marker) else []
    check("the install folder's marker holds the id the entry holds",
          len(entry.get("InstallId", "")) == 38 and "id=" + entry["InstallId"].strip('"') in marked,
          f"{entry.get('InstallId')} / {marked}")

    # A copy of the removal program elsewhere removes nothing.
    elsewhere = os.path.join(work, "elsewhere", "SAMP Zelvar")
    os.makedirs(elsewhere, exist_ok=True)
    stray = shutil.copy(os.path.join(install, "uninstall.exe"), elsewhere)
    code = subprocess.run([wine, stray, "/S"], env=env, capture_output=True, timeout=120).returncode
    check("a copy of the removal program in another folder refuses", code == 3 and os.path.isdir(install)
          and read_key(wine, work, UNINSTALL_KEY), f"exit code {code}")

    # The removal, silently as Apps & features' quiet string runs it.
    with open(os.path.join(install, "the player's notes.txt"), "w") as f:
        f.write("mine")
    code = subprocess.run([wine, os.path.join(install, "uninstall.exe"), "/S"], env=env, capture_output=True,
                          timeout=120).returncode

    def removed():
        links = [subprocess.run([wine, probe, "shortcut", where, "SAMP Zelvar"], env=env, capture_output=True,
                                timeout=120).returncode for where in ("programs", "desktop")]
        return not os.path.exists(install) and links == [1, 1] and not read_key(wine, work, UNINSTALL_KEY)
    gone = wait_until("the removal", removed, 60)
    check("the removal takes the folder, the shortcuts and the entry", code == 0 and gone,
          f"exit code {code}, folder there: {os.path.exists(install)}")
    check("... and the client's value that pointed into it",
          "gta_sa_exe" not in read_key(wine, work, r"HKCU\Software\SAMP"))

    # The client's value naming another copy of the game stays.
    os.makedirs(install)
    shutil.copy(stray, install)
    with open(marker, "w") as f:
        f.write("id=0123-abcd\n")
    reg(wine, "add", UNINSTALL_KEY, "/v", "InstallLocation", "/d", folder, "/f")
    reg(wine, "add", UNINSTALL_KEY, "/v", "InstallId", "/d", "0123-abcd", "/f")
    reg(wine, "add", r"HKCU\Software\SAMP", "/v", "gta_sa_exe", "/d", r"D:\Alt joc\gta_sa.exe", "/f")
    code = subprocess.run([wine, os.path.join(install, "uninstall.exe"), "/S"], env=env, capture_output=True,
                          timeout=120).returncode
    gone = wait_until("the second removal", lambda: not os.path.exists(install), 60)
    check("a client's value that names another folder stays", code == 0 and gone
          and read_key(wine, work, r"HKCU\Software\SAMP").get("gta_sa_exe") == reg_string(r"D:\Alt joc\gta_sa.exe"))


class WineProcess:
    """A Windows program's process under Wine, seen from Linux: poll() as subprocess has it."""

    def __init__(self, pid):
        self.pid, self.returncode = pid, None

    def poll(self):
        if self.returncode is None and not os.path.exists(f"/proc/{self.pid}"):
            self.returncode = "unknown (see the exit-code check)"
        return self.returncode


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


def clipboard_text():
    """What the X clipboard holds, as the installer put it there (UTF-8); empty when nothing."""
    said = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True, timeout=10)
    return said.stdout.decode("utf-8", "replace") if said.returncode == 0 else ""


def finish(shots):
    print(f"screenshots in {shots}")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
