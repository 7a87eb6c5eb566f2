#!/usr/bin/env python3
"""The removal program (uninstall.exe) under Wine, on installs laid out by hand as the installer
lays them out, each row checked on disk and in the registry: it removes a folder only when the
folder's marker and the Apps & features entry hold the same install id (an install from before
the marker: no id on either side, and the folder holds the program and the client), and it never
leaves a half-removed game without its entry.

  removal_under_wine.py <wine> <uninstall.exe> <probe.exe> <work folder>
Needs WINEPREFIX. Closes with "N passed, N failed".
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import wait_for  # noqa: E402
from wine_install import check, env, reg, reg_value, summary, winepath  # noqa: E402

ENTRY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZelvarSAMP"
CLIENT_KEY = r"HKCU\Software\SAMP"
MARKER = "zelvar-installer.folder"
FOLDER = "SAMP Zelvar"


def wine_run(wine, *args, timeout=120):
    return subprocess.run([wine, *args], env=env, capture_output=True, timeout=timeout)


def query(wine, key, name):
    """A registry value's data, None when it or its key is gone (reg_value)."""
    return reg_value(wine, key, name)


class Setup:
    def __init__(self, wine, removal, probe, work):
        self.wine, self.removal, self.probe, self.work = wine, removal, probe, work
        self.windows_work = winepath(wine, work)
        self.links = [winepath(wine, self.known_folder(where), "-u") + "/SAMP Zelvar.lnk" for where in ("programs", "desktop")]

    def known_folder(self, where):
        said = wine_run(self.wine, self.probe, "known-folder", where)
        if said.returncode != 0 or not said.stdout.strip():
            raise RuntimeError(f"probe.exe known-folder {where} ended with exit code {said.returncode}: {said.stderr!r}")
        return said.stdout.decode().strip()

    def install(self, name, install_id=None, marker_id=None, program=True, client=True):
        """A game folder `name`/SAMP Zelvar with files, the removal program, a marker holding
        `marker_id` (none when None), the entry naming it with `install_id`, shortcuts and the
        client's value pointing into it. Returns (unix folder, windows folder)."""
        folder = os.path.join(self.work, name, "SAMP Zelvar")
        shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
        os.makedirs(os.path.join(folder, "modloader", "Zelvar"))
        for file, data in (("gta_sa.exe", b"g" * 1000), ("modloader/Zelvar/mod.asi", b"asi"),
                           ("the player's notes.txt", b"mine")):
            with open(os.path.join(folder, file), "wb") as f:
                f.write(data)
        if client:
            with open(os.path.join(folder, "samp.exe"), "wb") as f:
                f.write(b"client")
        if program:
            shutil.copy(self.removal, os.path.join(folder, "uninstall.exe"))
        if marker_id is not None:
            with open(os.path.join(folder, MARKER), "w") as f:
                f.write(f"Zelvar Installer installed SAMP Zelvar in this folder.\nid={marker_id}\n")
        windows = self.windows_of(folder)
        self.entry(windows, install_id)
        for link in self.links:
            os.makedirs(os.path.dirname(link), exist_ok=True)
            with open(link, "wb") as f:
                f.write(b"a shortcut")
        reg(self.wine, "add", CLIENT_KEY, "/v", "gta_sa_exe", "/d", windows + "\\gta_sa.exe", "/f")
        return folder, windows

    def windows_of(self, path):
        """The Windows form of a path under the work folder, of any length (Wine's winepath cuts
        paths past MAX_PATH)."""
        return self.windows_work + "\\" + os.path.relpath(path, self.work).replace("/", "\\")

    def entry(self, location, install_id, uninstall=None):
        reg(self.wine, "delete", ENTRY, "/f")
        values = {"InstallLocation": location, "UninstallString": uninstall or f'"{location}\\uninstall.exe"'}
        if install_id is not None:
            values["InstallId"] = install_id
        for name, data in values.items():
            reg(self.wine, "add", ENTRY, "/v", name, "/d", data, "/f")
        read = {name: query(self.wine, ENTRY, name) for name in ("InstallLocation", "UninstallString", "InstallId")}
        if read != dict(values, InstallId=install_id):
            raise RuntimeError(f"the entry reads {read}, not {values}")

    def remove(self, folder, *args):
        return wine_run(self.wine, os.path.join(folder, "uninstall.exe"), *(args or ("/S",))).returncode

    def state(self, folder, windows):
        """What is left: the folder's files, the entry, the shortcuts, the client's value."""
        files = sorted(os.path.relpath(os.path.join(r, f), folder) for r, _, fs in os.walk(folder) for f in fs) \
            if os.path.isdir(folder) else None
        return {"files": files, "entry": query(self.wine, ENTRY, "InstallLocation") == windows,
                "links": [os.path.exists(link) for link in self.links],
                "value": query(self.wine, CLIENT_KEY, "gta_sa_exe") == windows + "\\gta_sa.exe"}

    def gone(self, folder, windows):
        return self.state(folder, windows) == {"files": None, "entry": False, "links": [False, False], "value": False}


def main():
    wine, removal, probe, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    setup = Setup(wine, removal, probe, work)
    everything = sorted(["gta_sa.exe", MARKER, "modloader/Zelvar/mod.asi", "samp.exe", "the player's notes.txt",
                         "uninstall.exe"])

    # A marked install: removed whole, with everything that points to it.
    folder, windows = setup.install("marked", "1111-aaaa", "1111-aaaa")
    code = setup.remove(folder)
    gone = wait_for("the removal", lambda: setup.gone(folder, windows), 60)
    check("a marked install is removed whole", code == 0 and gone, f"exit {code}: {setup.state(folder, windows)}")

    # Both entry values changed to a player's own folder of the same name, without a marker: the
    # removal program of a real install, started as the changed entry says, touches nothing.
    folder, windows = setup.install("real", "2222-bbbb", "2222-bbbb")
    players = os.path.join(work, "Public Documents", "SAMP Zelvar")
    os.makedirs(players)
    with open(os.path.join(players, "save.txt"), "w") as f:
        f.write("the player's save")
    players_windows = winepath(wine, players)
    for install_id in ("2222-bbbb", None):
        setup.entry(players_windows, install_id, f'"{windows}\\uninstall.exe" /remove "{players_windows}" 0 /S')
        code = setup.remove(folder, "/remove", players_windows, "0", "/S")
        check(f"a changed entry naming a player's folder is refused ({'with' if install_id else 'without'} an id)",
              code == 3 and os.listdir(players) == ["save.txt"] and query(wine, ENTRY, "InstallLocation") == players_windows
              and os.path.exists(os.path.join(folder, "uninstall.exe")),
              f"exit {code}, {os.listdir(players)}, entry {query(wine, ENTRY, 'InstallLocation')}, "
              f"program there: {os.path.exists(os.path.join(folder, 'uninstall.exe'))}")

    # A marker with another id: refused, nothing touched.
    folder, windows = setup.install("other id", "3333-cccc", "4444-dddd")
    code = setup.remove(folder)
    check("a marker with another id is refused", code == 3 and setup.state(folder, windows)
          == {"files": everything, "entry": True, "links": [True, True], "value": True},
          f"exit {code}: {setup.state(folder, windows)}")

    # A file held open by another program: the game keeps its entry, its removal program, its
    # shortcuts and the client's value; once it is let go, the removal takes everything.
    folder, windows = setup.install("held", "5555-eeee", "5555-eeee")
    holder = subprocess.Popen([wine, probe, "hold", windows + "\\modloader\\Zelvar\\mod.asi"], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    held = holder.stdout.readline().strip() == b"held"
    code = setup.remove(folder)
    left = setup.state(folder, windows)
    check("a file held open keeps the entry, the program, the marker, the shortcuts and the value",
          held and code == 4 and left == {"files": sorted(["modloader/Zelvar/mod.asi", "samp.exe", "uninstall.exe", MARKER]), "entry": True,
                                           "links": [True, True], "value": True}, f"held {held}, exit {code}: {left}")
    holder.stdin.close()
    holder.wait(timeout=60)
    code = setup.remove(folder)
    gone = wait_for("the second removal", lambda: setup.gone(folder, windows), 60)
    check("... and once it is let go, the removal takes everything", code == 0 and gone,
          f"exit {code}: {setup.state(folder, windows)}")

    # An install from before the marker: no id on either side, removed as before; without the
    # client beside the program, it is no install of ours.
    folder, windows = setup.install("unmarked", None, None)
    code = setup.remove(folder)
    gone = wait_for("the removal of an unmarked install", lambda: setup.gone(folder, windows), 60)
    check("an unmarked install from before the marker is removed whole", code == 0 and gone,
          f"exit {code}: {setup.state(folder, windows)}")
    folder, windows = setup.install("unmarked without client", None, None, client=False)
    code = setup.remove(folder)
    check("an unmarked folder without the client is refused", code == 3 and len(setup.state(folder, windows)["files"]) == 4,
          f"exit {code}")

    # Files as players' folders have them: read-only (an archive storing them so, Explorer's
    # "Read-only" box on the folder), long paths, a name whose case differs beyond ASCII.
    folder, windows = setup.install("read-only", "6666-aaaa", "6666-aaaa")
    for root, _, files in os.walk(folder):
        for name in files:
            os.chmod(os.path.join(root, name), 0o444)
    code = setup.remove(folder)
    gone = wait_for("the removal of read-only files", lambda: setup.gone(folder, windows), 60)
    check("an install whose files are all read-only is removed whole", code == 0 and gone,
          f"exit {code}: {setup.state(folder, windows)}")

    windows_work = setup.windows_work
    for length in (240, 300):
        # A base folder whose Windows path is this long (names of at most 100 characters).
        base, left = f"long {length}", length - len(windows_work) - 1 - len(f"long {length}")
        while left > 1:
            part = "d" * min(99, left - 1)
            base += "/" + part
            left -= len(part) + 1
        base += "d" * left  # the last name one longer where one character was left
        folder, windows = setup.install(base, "7777-bbbb", "7777-bbbb")
        code = setup.remove(folder)
        gone = wait_for(f"the removal under a base folder of {length}", lambda: setup.gone(folder, windows), 60)
        check(f"an install under a base folder of {len(windows) - len(chr(92) + FOLDER)} characters is removed whole",
              code == 0 and gone, f"exit {code}: {setup.state(folder, windows)}")

    folder, windows = setup.install("deep", "8888-cccc", "8888-cccc")
    deep = folder
    while len(setup.windows_of(deep)) < 460:
        deep = os.path.join(deep, "n" * 60)
    os.makedirs(deep)
    inside = os.path.join(deep, "x" * (530 - len(setup.windows_of(deep)) - 1))
    with open(inside, "wb") as f:
        f.write(b"deep")
    code = setup.remove(folder)
    gone = wait_for("the removal of a deep file", lambda: setup.gone(folder, windows), 60)
    check(f"a file at {len(setup.windows_of(inside))} characters inside is removed with the rest", code == 0 and gone,
          f"exit {code}: {setup.state(folder, windows)}")

    folder, windows = setup.install("marker with more", "9999-dddd", "9999-ddddzz")
    code = setup.remove(folder)
    check("a marker whose id is followed by more (id=<id>zz) is refused", code == 3 and setup.state(folder, windows)
          == {"files": everything, "entry": True, "links": [True, True], "value": True},
          f"exit {code}: {setup.state(folder, windows)}")

    folder, windows = setup.install("Ștefan", "aaaa-1111", "aaaa-1111")
    setup.entry(windows.replace("Ș", "ș"), "aaaa-1111")
    code = setup.remove(folder)
    gone = wait_for("the removal with Ș in its folder", lambda: setup.gone(folder, windows), 60)
    check("an entry naming the folder with ș where the path has Ș is the same folder: removed whole",
          code == 0 and gone, f"exit {code}: {setup.state(folder, windows)}")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
