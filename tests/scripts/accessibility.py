#!/usr/bin/env python3
"""The real window on a virtual display, read as a screen reader reads it (AT-SPI, over its own
accessibility bus) and driven by the keyboard alone (xdotool keys): the controls of each card with
their role, name, focus and press action; a whole install against scripts/share_server.py from
choosing the folder (typed in the folder dialog) to "🔗deschide SAMP", with the progress bar's
value read during the download; then a failed run whose details button is reached by Tab, shown
with its focus ring, pressed through its action and by Space, and the clipboard read back.

  dbus-run-session -- /usr/bin/python3 accessibility.py <zelvar-installer> <share_server.py> <work folder>
Needs python3-gi with Atspi 2.0, at-spi2-core, Xvfb, xdotool, xclip, import, 7zz, openssl.
Prints the tree of each card it reads and closes with "N passed, N failed".
"""
import json
import os
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Debian 12's Atspi calls its action look-ups deprecated; they are what it has.
warnings.simplefilter("ignore", DeprecationWarning)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402

TITLE = "Modpack Zelvar Installer by Travenor"
checks = []


def check(name, ok, detail=""):
    checks.append(bool(ok))
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"), flush=True)
    return ok


class Node:
    """What a screen reader knows of one object: role, name, description, states, actions."""

    def __init__(self, accessible):
        self.accessible = accessible
        self.role = accessible.get_role_name()
        self.name = accessible.get_name() or ""
        self.description = accessible.get_description() or ""
        states = accessible.get_state_set()
        self.focusable = states.contains(Atspi.StateType.FOCUSABLE)
        self.focused = states.contains(Atspi.StateType.FOCUSED)
        self.showing = states.contains(Atspi.StateType.SHOWING)
        self.actions = []
        if accessible.get_action_iface() is not None:
            self.actions = [Atspi.Action.get_action_name(accessible, i)
                            for i in range(Atspi.Action.get_n_actions(accessible))]

    def press(self):
        return Atspi.Action.do_action(self.accessible, self.actions.index("Press"))

    def line(self):
        flags = ("focusable " if self.focusable else "") + ("focused " if self.focused else "")
        return f"{self.role}: {self.name!r} {flags}{self.actions or ''}" + (
            f" ({self.description!r})" if self.description else "")


class Announcements:
    """The alerts that appear (a showing event of role alert), as a screen reader hears of them."""

    def __init__(self):
        self.heard = []
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register("object:state-changed:showing")

    def on_event(self, event):
        try:
            if event.detail1 and event.source.get_role_name() == "alert":
                self.heard.append(event.source.get_name() or "")
        except GLib.Error:
            pass  # an object already gone

    def now(self):
        """The alerts' texts heard so far (events are taken in here, as they come)."""
        context = GLib.MainContext.default()
        for _ in range(1000):  # what has come so far, never more
            if not context.iteration(False):
                break
        return self.heard


def application():
    root = Atspi.get_desktop(0)
    for i in range(root.get_child_count()):
        app = root.get_child_at_index(i)
        if app is None:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_name() == TITLE:
                return app
    return None


def tree(app):
    """Every showing object of the application, in the tree's order. A walk that meets an object
    gone meanwhile (the screen went on to its next card) is walked again, five times at most."""
    for attempt in range(5):
        app.clear_cache()
        found = []

        def walk(accessible, depth):
            if accessible is None or depth > 40:
                return
            node = Node(accessible)
            if node.showing or node.role in ("application", "frame"):
                found.append(node)
            for i in range(accessible.get_child_count()):
                walk(accessible.get_child_at_index(i), depth + 1)
        try:
            walk(app, 0)
            return found
        except GLib.Error:
            if attempt == 4:
                raise


def find(app, role, name=None, starts=None):
    for node in tree(app):
        if node.role == role and (name is None or node.name == name) and (starts is None or node.name.startswith(starts)):
            return node
    return None


def print_tree(app, heading):
    print(f"--- {heading}")
    for node in tree(app):
        if node.role not in ("filler", "panel") or node.name:
            print("  " + node.line())


def key(*names):
    for name in names:
        desktop.run("xdotool", "key", "--clearmodifiers", name)


def focused(app):
    """The focused control: the innermost focused object (its focus scopes say they have it too)."""
    nodes = [node for node in tree(app) if node.focused]
    return nodes[-1] if nodes else None


def focus_on(app, role, name):
    """Waits until the focus is on that control."""
    return desktop.wait_for(f"the focus on {name}", lambda: (lambda n: n and n.role == role and n.name == name)(focused(app)),
                            15)


def clipboard():
    said = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=desktop.env, capture_output=True, timeout=10)
    return said.stdout.decode("utf-8", "replace") if said.returncode == 0 else ""


# The archive waits at this byte until the figures have been read: the screen reader's walks of
# the tree take seconds, and the download would end under them. Paced at 1 MiB/s a connection, the
# bytes before it take more than a second, so the speed is among the figures by then.
HOLD_AT = 4 << 20


def make_share(work):
    """A game archive of a few MB (paced by the server so the download can be watched), and a
    certificate for the HTTPS download."""
    source, archives = os.path.join(work, "game"), os.path.join(work, "archives")
    os.makedirs(os.path.join(source, "models"))
    os.makedirs(archives)
    with open(os.path.join(source, "gta_sa.exe"), "wb") as f:
        f.write(b"game")
    with open(os.path.join(source, "samp.exe"), "w") as f:
        f.write('#!/bin/sh\ndate > "$(dirname "$0")/launched.txt"\n')
    os.chmod(os.path.join(source, "samp.exe"), 0o755)
    with open(os.path.join(source, "models", "gta3.img"), "wb") as f:
        f.write(os.urandom(6 << 20))
    subprocess.run(["7zz", "a", "-bd", "-mx0", os.path.join(archives, "game.7z"), "."], cwd=source, check=True,
                   stdout=subprocess.DEVNULL)
    cert, key_file = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_file, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return archives, cert, key_file


def start_installer(program, pages, page, cert, work):
    env = dict(desktop.env, ZELVAR_SHARE_PAGE_URL=pages + page, ZELVAR_TRUSTED_CA=cert, QT_QPA_PLATFORM="xcb",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", LC_ALL="C.UTF-8")
    env.pop("QT_QUICK_BACKEND", None)
    installer = subprocess.Popen([program], env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = desktop.wait_for("the window", lambda: desktop.find_window(TITLE), 60, installer)
    app = desktop.wait_for("the window in the accessibility tree", application, 60, installer) if window else None
    if window:
        desktop.run("xdotool", "windowfocus", "--sync", window)
    return installer, window, app


def choose_folder(app, folder, by_action=False):
    """Tab to the folder box and Enter (or its press action), the folder's path typed in the
    dialog, Enter."""
    name = "Selectează locația unde instalezi Zelvar"
    for _ in range(0 if by_action else 4):
        now = focused(app)
        if now and now.name == name:
            break
        key("Tab")
        desktop.wait_for("the focus to move", lambda: focused(app) is not None and focused(app).name != (now and now.name), 5)
    if by_action:
        find(app, "push button", name).press()
    elif not focus_on(app, "push button", name):
        return False
    else:
        key("Return")
    dialog = desktop.wait_for("the folder dialog", lambda: desktop.find_window("Selectează locația unde instalezi Zelvar"),
                              30)
    if not dialog:
        return False
    desktop.run("xdotool", "windowfocus", "--sync", dialog)
    key("ctrl+a")
    desktop.run("xdotool", "type", "--delay", "5", folder)
    key("Return")
    chosen = desktop.wait_for("the folder chosen", lambda: not desktop.find_window("Selectează locația unde instalezi Zelvar")
                              and (lambda b: b and b.description == "")(find(app, "push button", "Descarcă Modpack Zelvar")),
                              30)
    # The dialog gone, the focus goes back to the program's window (a window manager's work; the
    # virtual display has none).
    desktop.run("xdotool", "windowfocus", "--sync", desktop.find_window(TITLE))
    return chosen


def main():
    program, share_server, work = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    xvfb = desktop.fresh_display(work)
    if xvfb is None:
        return 1
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=desktop.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    archives, cert, key_file = make_share(work)
    server = subprocess.Popen([sys.executable, share_server, "--archives", archives, "--cert", cert, "--key", key_file,
                               "--rate", str(1 << 20), "--hold-after", str(HOLD_AT)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    pages = json.loads(server.stdout.readline())["pages"]
    announcements = Announcements()
    installers = []
    try:
        base = os.path.join(work, "Jocuri")
        os.makedirs(base)
        installer, window, app = start_installer(program, pages, "game/modpack_Zelvar.7z/file", cert, work)
        installers.append(installer)
        if not check("the window is in the accessibility tree", app):
            return summary()
        print_tree(app, "the first card")
        box = find(app, "push button", "Selectează locația unde instalezi Zelvar")
        download = find(app, "push button", "Descarcă Modpack Zelvar")
        check("the folder box: a button with its name, focusable, with a press action",
              box and box.focusable and "Press" in box.actions and box.description == "Alege folderul de instalare",
              box and box.line())
        check("the download button: a button, focusable, with a press action, saying why it waits",
              download and download.focusable and "Press" in download.actions
              and download.description == "Alege mai întâi locația", download and download.line())
        banner = find(app, "alert")
        check("the banner is an alert with its text as its name", banner and banner.name.startswith("Acest program"),
              banner and banner.line())
        # The download button pressed through its action before a folder is chosen: a new banner,
        # announced as a new alert.
        download.press()
        check("the download button's press action works, and the new banner is announced",
              desktop.wait_for("the new banner announced",
                               lambda: "Selectează prima oară locația unde să salvezi Zelvar" in announcements.now(), 15),
              announcements.heard)

        # The whole install by keyboard alone.
        check("the folder chosen by keyboard in the folder dialog", choose_folder(app, base))
        key("Tab")
        check("Tab goes on to the download button", focus_on(app, "push button", "Descarcă Modpack Zelvar"))
        download = find(app, "push button", "Descarcă Modpack Zelvar")
        check("the download button no longer says it waits", download and download.description == "",
              download and download.line())
        key("Return")
        values = []

        def bar_value():
            bar = find(app, "progress bar")
            if bar is None:
                return None
            value = (Atspi.Value.get_minimum_value(bar.accessible), Atspi.Value.get_current_value(bar.accessible),
                     Atspi.Value.get_maximum_value(bar.accessible))
            values.append(value)
            return 0 < value[1] < 100 and bar
        bar = desktop.wait_for("the progress bar part-way", bar_value, 60, installer)
        if bar:
            print_tree(app, "the progress card")
        check("the progress bar: its value between 0 and 100 during the download", bar and values[-1][0] == 0
              and values[-1][2] == 100 and bar.name == "Se descarcă SAMP cu Modpack Zelvar...", values[-3:])
        def readable():
            names = [node.name for node in tree(app) if node.role == "label"]
            return names if any("/s" in n for n in names) and len([n for n in names if n]) >= 5 else None
        labels = desktop.wait_for("the figures", readable, 30, installer) or \
            [node.name for node in tree(app) if node.role == "label"]
        print("labels:", labels)
        check("the title, the percentage, the figures and the time left are readable text",
              "Se descarcă SAMP cu Modpack Zelvar..." in labels and any(n.endswith("%") for n in labels)
              and any("MB" in n for n in labels) and any("/s" in n for n in labels) and len(labels) >= 5, labels)
        server.stdin.write("go\n")  # the rest of the archive
        server.stdin.flush()
        opened = desktop.wait_for("the success card", lambda: find(app, "push button", "🔗deschide SAMP"), 120, installer)
        check("the install ends on the success card", opened)
        check("the focus is on \"🔗deschide SAMP\" when the success card appears",
              focus_on(app, "push button", "🔗deschide SAMP"))
        print_tree(app, "the success card")
        close = find(app, "push button", "închide aplicația")
        check("\"închide aplicația\": a button, focusable, with a press action",
              close and close.focusable and "Press" in close.actions, close and close.line())
        desktop.screenshot(work, "success-focus")
        launched = os.path.join(base, "SAMP Zelvar", "launched.txt")
        find(app, "push button", "🔗deschide SAMP").press()
        check("the press action of \"🔗deschide SAMP\" starts the client",
              desktop.wait_for("the client", lambda: os.path.exists(launched), 30))
        os.remove(launched)
        key("Return")
        check("Enter starts the client", desktop.wait_for("the client", lambda: os.path.exists(launched), 30))
        key("Tab")
        check("Tab goes on to \"închide aplicația\"", focus_on(app, "push button", "închide aplicația"))
        key("space")
        try:
            installer.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        check("Space on \"închide aplicația\" ends the program", installer.returncode == 0, installer.returncode)

        # A failed run: the details button after the card's buttons.
        installer, window, app = start_installer(program, pages, "nolink/modpack_Zelvar.7z/file", cert, work)
        installers.append(installer)
        check("the folder box's press action opens the folder dialog", app and choose_folder(app, base, by_action=True))
        find(app, "push button", "Descarcă Modpack Zelvar").press()
        details = desktop.wait_for("the details button", lambda: find(app, "push button", "Copiază detaliile pentru ajutor"),
                                   60, installer)
        check("the failure is announced as a new alert", desktop.wait_for(
            "the failure announced",
            lambda: any(n.startswith("Failed to get direct download link") for n in announcements.now()), 15),
            announcements.heard)
        check("after a failure the focus is on the download button",
              focus_on(app, "push button", "Descarcă Modpack Zelvar"))
        print_tree(app, "the first card after a failure")
        check("the details line: a button with its name, focusable, with a press action",
              details and details.focusable and "Press" in details.actions, details and details.line())
        key("Tab")
        check("Tab goes on from the download button to the details button",
              focus_on(app, "push button", "Copiază detaliile pentru ajutor"))
        desktop.screenshot(work, "details-focus")
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=desktop.env, timeout=10)
        details = find(app, "push button", "Copiază detaliile pentru ajutor")
        details.press()
        copied = desktop.wait_for("the details on the clipboard", lambda: "run ended: no link" in clipboard(), 15)
        check("the details button's press action copies the run's details", copied, clipboard()[-300:])
        check("... and its name says so, in the tree still",
              desktop.wait_for("the new name", lambda: find(app, "push button", starts="Detaliile au fost copiate"), 15))
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=desktop.env, timeout=10)
        key("space")
        check("Space on the focused details button copies them too",
              desktop.wait_for("the details on the clipboard", lambda: "run ended: no link" in clipboard(), 15))
    finally:
        for installer in installers:
            if installer.poll() is None:
                installer.kill()
        server.stdin.close()
        server.wait(timeout=10)
        bus.terminate()
        xvfb.terminate()
    return summary()


def summary():
    failed = checks.count(False)
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed or not checks else 0


if __name__ == "__main__":
    sys.exit(main())
