#!/usr/bin/env python3
"""Start-up of the Windows program under Wine: the one file players download ("Zelvar
Installer.exe") against the bare zelvar-installer.exe of its folder, on the same machine, in one
run, alternating. Times from the start of the process to its window on screen (its title found,
looked for every 10 ms) and to the window drawn (the first step's blue badge on screen, read from
a screenshot once the window is there):
  bare   build-windows/zelvar-installer/zelvar-installer.exe
  warm   the one file, its copy of this version already in place
  first  the one file with no copy yet (it puts the program folder in place first)

  python3 bench/one_file_start.py [--runs N]    (after bash scripts/dev.sh windows)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "windows"))
import desktop  # noqa: E402
from wine_install import copies_folder, env, prepare_desktop_prefix, program_processes, save_alone  # noqa: E402
from wine_install import wine_loader  # noqa: E402

TITLE = "Modpack Zelvar Installer by Travenor"
BADGE = (0x3B, 0x82, 0xF6)


def first_frame(command, cwd):
    """Seconds from the start of `command` to its window on screen, and to the window drawn. The
    window is looked for every 10 ms (a cheap query); the drawing is checked by reading its pixels
    (a screenshot each time, so coarser) once it is there."""
    start = time.monotonic()
    subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + 180
    window = None
    while window is None and time.monotonic() < deadline:
        window = desktop.find_window(TITLE)
        if window is None:
            time.sleep(0.01)
    shown = time.monotonic() - start
    while time.monotonic() < deadline:
        if desktop.find_colour(window, BADGE, 10, 20):
            return shown, time.monotonic() - start
    raise RuntimeError("no first frame in 180 s")


def stop(wineserver):
    for pid in program_processes():
        os.kill(pid, 9)
    desktop.wait_for("the program to end", lambda: not program_processes(), 30)
    desktop.wait_for("its window to go", lambda: desktop.find_window(TITLE) is None, 30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    wine, wineserver = wine_loader(), shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    work = os.path.join(ROOT, "build", "bench-work", "one-file")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env["WINEPREFIX"] = os.path.join(work, "prefix")
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    one_file = save_alone(os.path.join(ROOT, "build-windows", "Zelvar Installer.exe"), work)
    saved = os.path.dirname(one_file)
    bare = os.path.join(ROOT, "build-windows", "zelvar-installer", "zelvar-installer.exe")
    xvfb, log = desktop.start_display(work)
    if xvfb is None:
        sys.exit("no virtual display: " + open(log).read())
    try:
        prepare_desktop_prefix(wine, work)
        copies = copies_folder(wine)
        kinds = {"bare": ([wine, bare], None), "warm": ([wine, one_file], None),
                 "first": ([wine, one_file], lambda: shutil.rmtree(copies, ignore_errors=True))}
        first_frame(kinds["warm"][0], saved)  # Wine's own first start of the prefix is not counted
        stop(wineserver)
        shown = {kind: [] for kind in kinds}
        drawn = {kind: [] for kind in kinds}
        for run in range(args.runs):
            order = list(kinds) if run % 2 == 0 else list(reversed(kinds))
            for kind in order:
                command, before = kinds[kind]
                if before:
                    before()
                window, frame = first_frame(command, saved)
                shown[kind].append(window)
                drawn[kind].append(frame)
                stop(wineserver)
        size = os.path.getsize(one_file)
        print(f"one file: {size / 1024 / 1024:.1f} MiB")
        for what, times in (("window on screen", shown), ("window drawn", drawn)):
            print(what + ":")
            for kind, values in times.items():
                print(f"  {kind:6} median {statistics.median(values):.2f} s; every run: "
                      + ", ".join(f"{v:.2f}" for v in values))
            bare_median = statistics.median(times["bare"])
            print(f"  warm / bare: {statistics.median(times['warm']) / bare_median:.2f}x (goal at most 1.3x); "
                  f"first - bare: {statistics.median(times['first']) - bare_median:.2f} s (goal at most 3 s)")
    finally:
        stop(wineserver)
        subprocess.run([wineserver, "-k"], env=env)
        xvfb.terminate()
        xvfb.wait(timeout=10)


if __name__ == "__main__":
    main()
