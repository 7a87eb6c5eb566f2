#!/usr/bin/env python3
"""The installer on a PC where its window cannot be drawn: a graphics back end forced that cannot
start (OpenGL on an X server without GL) ends in a plain message box with Qt's reason and a
non-zero exit code, not in a crash or an abort.

  drawing_failure.py <zelvar-installer> <work folder>
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402

TITLE = "Modpack Zelvar Installer by Travenor"
EXIT_CODE = 3


def main():
    program, work = sys.argv[1], os.path.abspath(sys.argv[2])
    xvfb = desktop.fresh_display(work)
    if xvfb is None:
        return 1
    env = dict(desktop.env, QSG_RHI_BACKEND="opengl", QT_XCB_GL_INTEGRATION="none", QT_QPA_PLATFORM="xcb")
    env.pop("QT_QUICK_BACKEND", None)
    failures = []
    installer = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        # On a slow machine the window may be mapped, empty, before its first frame fails: the box
        # is the window of that title with another size than the window's.
        def message_box():
            for window in desktop.find_windows(TITLE):
                geometry = desktop.window_geometry(window)
                if geometry and geometry[2:] != (600, 490):
                    return window
            return None

        box = desktop.wait_for("the message box", message_box, 60, installer)
        geometry = desktop.window_geometry(box) if box else None
        print(f"message box: {box} {geometry}")
        if not box:
            failures.append("no message box came up in place of the window")
        else:
            desktop.screenshot(work, "drawing-failed")
            desktop.run("xdotool", "windowfocus", "--sync", box)
            desktop.run("xdotool", "key", "Return")
        try:
            installer.wait(timeout=30)
        except subprocess.TimeoutExpired:
            failures.append("the program did not end after the message")
        output = installer.stdout.read() if installer.returncode is not None else ""
        print(output[-1500:])
        if installer.returncode != EXIT_CODE:
            failures.append(f"exit code {installer.returncode}, expected {EXIT_CODE} (a negative one is a crash)")
        if "Failed to create RHI" not in output:
            failures.append("Qt did not report the failure to draw")
    finally:
        if installer.poll() is None:
            installer.kill()
            installer.wait()
        xvfb.terminate()
        xvfb.wait(timeout=10)
    for failure in failures:
        print("FAIL " + failure)
    print("passed" if not failures else f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
