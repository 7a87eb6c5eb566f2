#!/usr/bin/env python3
"""The one file players download ("Zelvar Installer.exe"), under Wine on a virtual display:

- on Windows 7 it shows, in Romanian, what the program needs (read from the message box as a
  screen reader would), starts nothing and copies nothing;
- on Windows 10 it puts the program's folder under %LOCALAPPDATA%\\Zelvar Installer\\<version>
  and starts the program there, in the one file's own folder, writing nothing beside itself;
- a second start copies nothing again; a copy with a deleted DLL and a changed file is repaired;
- two starts at the same moment both start the program from one whole copy.

  one_file_under_wine.py <wine> <one file> <deployed folder> <probe .exe> <work folder>
Needs WINEPREFIX (a prefix of its own, with Wine's X11 driver) and WINESERVER. Closes with "N passed, N failed".
"""
import filecmp
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import env, run, start_display, wait_for  # noqa: E402
from wine_install import check, copies_folder, prepare_desktop_prefix, program_folder, program_processes  # noqa: E402
from wine_install import UnexpectedBox, restart_wineserver, save_alone, summary, wait_without_boxes, winepath  # noqa: E402

TITLE = "Modpack Zelvar Installer by Travenor"
NEEDS = "Acest program are nevoie de Windows 10 (versiunea 1809 sau mai nouă) sau de Windows 11, pe 64 de biți."


def stop_programs():
    for pid in program_processes():
        os.kill(pid, signal.SIGKILL)
    wait_for("the programs to end", lambda: not program_processes(), 30)


def start(wine, probe, one_file, cwd):
    """Runs the one file to its end; its exit code. A message box it shows ends the test at once
    (UnexpectedBox, with the box's text)."""
    # Not captured: the program it starts would hold the pipes open.
    wrapper = subprocess.Popen([wine, one_file], cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        if wait_without_boxes(wine, probe, "the one file to end", lambda: wrapper.poll() is not None, 300) is None:
            raise UnexpectedBox("the one file did not end within 300 s")
    finally:
        if wrapper.poll() is None:
            wrapper.kill()
    return wrapper.wait()


def times(folder):
    """Every file's change time (it changes when a file is written again), by relative path."""
    return {os.path.relpath(os.path.join(r, f), folder): os.stat(os.path.join(r, f)).st_ctime_ns
            for r, _, fs in os.walk(folder) for f in fs}


def whole(copy, deployed):
    """The copy holds every deployed file, unchanged, and its completion marker."""
    for root, _, files in os.walk(deployed):
        for name in files:
            relative = os.path.relpath(os.path.join(root, name), deployed)
            if not os.path.isfile(os.path.join(copy, relative)) or \
                    not filecmp.cmp(os.path.join(root, name), os.path.join(copy, relative), shallow=False):
                return False
    return os.path.isfile(os.path.join(copy, "zelvar-installer.complete"))


def main():
    wine, one_file, deployed, probe, work = sys.argv[1:6]
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    one_file = save_alone(one_file, work)
    saved = os.path.dirname(one_file)
    xvfb, xvfb_log = start_display(work)
    if not check("the virtual display starts", xvfb is not None, open(xvfb_log).read()[-500:]):
        return summary()
    try:
        # Windows 7: the message, and nothing else.
        prepare_desktop_prefix(wine, work, "win7")
        restart_wineserver(wine)
        copies = copies_folder(wine)
        shutil.rmtree(copies, ignore_errors=True)  # left by an earlier run in this prefix
        wrapper = subprocess.Popen([wine, one_file], cwd=elsewhere, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        box = subprocess.run([wine, probe, "window", TITLE, "--press-ok"], env=env, capture_output=True, text=True,
                             timeout=120)
        lines = box.stdout.splitlines()
        check("on Windows 7 a message says what the program needs", box.returncode == 0 and NEEDS in lines
              and "Pe acest calculator este Windows 6.1 (build 7601)." in lines, box.stdout)
        wrapper.wait(timeout=60)
        check("... and the one file ends without starting anything", wrapper.returncode == 2 and not program_processes()
              and not os.path.exists(copies), f"exit code {wrapper.returncode}, {program_processes()}")

        # Windows 10: the first start puts the copy in place and starts the program there.
        prepare_desktop_prefix(wine, work, "win10")
        code = start(wine, probe, one_file, elsewhere)
        versions = os.listdir(copies) if os.path.isdir(copies) else []
        copy = os.path.join(copies, versions[0]) if len(versions) == 1 else ""
        running = wait_for("the program", program_processes, 60)
        check("the first start copies the program once for its version and starts it", code == 0 and copy
              and whole(copy, deployed) and running, f"exit code {code}, versions {versions}, {running}")
        folder = program_folder(wine, probe)
        check("the program runs in the one file's folder", folder == winepath(wine, saved), folder)
        check("nothing is written beside the one file", os.listdir(saved) == [os.path.basename(one_file)],
              str(os.listdir(saved)))
        check("the program's Windows path is the copy's", running and winepath(wine, copy) + "\\zelvar-installer.exe"
              in open(f"/proc/{running[0]}/cmdline", "rb").read().decode(errors="replace"))
        stop_programs()

        before = times(copy)
        code = start(wine, probe, one_file, elsewhere)
        running = wait_for("the program", program_processes, 60)
        check("a second start copies nothing again and starts the program", code == 0 and times(copy) == before
              and running, f"exit code {code}, {running}")
        stop_programs()

        # A damaged copy: a DLL gone and a file changed in place.
        os.remove(os.path.join(copy, "Qt6Quick.dll"))
        with open(os.path.join(copy, "qml", "QtQuick", "Controls", "qmldir"), "a") as f:
            f.write("# changed\n")
        code = start(wine, probe, one_file, elsewhere)
        running = wait_for("the program", program_processes, 60)
        check("a damaged copy is repaired, then the program starts", code == 0 and whole(copy, deployed) and running,
              f"exit code {code}, {running}")
        stop_programs()

        # No room for the copy (a small file system of its own there; root only): said so, nothing started.
        shutil.rmtree(copies)
        os.makedirs(copies)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", copies], capture_output=True).returncode == 0:
            try:
                wrapper = subprocess.Popen([wine, one_file], cwd=elsewhere, env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                box = subprocess.run([wine, probe, "window", TITLE, "--press-ok"], env=env, capture_output=True,
                                     text=True, timeout=120)
                wrapper.wait(timeout=60)
                check("with no room for the copy, a message says how much is needed, and nothing starts",
                      wrapper.returncode == 2 and "Nu este destul loc liber pentru program" in box.stdout
                      and "sunt liberi 8 MB" in box.stdout and not program_processes(),
                      f"exit code {wrapper.returncode}: {box.stdout}")
            finally:
                subprocess.run(["umount", copies], capture_output=True)
        else:
            print("skip the full disk: a small file system cannot be mounted here (not root)")

        # Two starts at the same moment, with no copy yet.
        shutil.rmtree(copies)
        both = [subprocess.Popen([wine, one_file], cwd=elsewhere, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL) for _ in range(2)]
        codes = [p.wait(timeout=300) for p in both]
        running = wait_for("two programs", lambda: len(program_processes()) == 2 and program_processes(), 60)
        check("two starts at the same moment both start the program from one whole copy",
              codes == [0, 0] and whole(copy, deployed) and running, f"exit codes {codes}, {running}")
        stop_programs()
    except UnexpectedBox as box:
        check("no message box the test did not expect", False, str(box))
    finally:
        stop_programs()
        run(os.environ.get("WINESERVER", "wineserver"), "-k")
        xvfb.terminate()
        xvfb.wait(timeout=10)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
